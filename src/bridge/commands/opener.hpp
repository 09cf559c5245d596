// The page command of the "opener" facility, `open_url`, checked against the
// opener's URL scopes: the command scope of the grants that admitted the call
// and the opener's global scope. It runs as a task of the worker pool.
#pragma once

#include "framework/app.hpp"

namespace bm::bridge {

framework::CommandTable opener_commands();

}  // namespace bm::bridge
