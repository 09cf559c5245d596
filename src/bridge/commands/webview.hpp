// The page commands of the "webview" facility: one web view per window, under
// the window's label. Each runs as a task of the worker pool.
#pragma once

#include "framework/app.hpp"

namespace bm::bridge {

framework::CommandTable webview_commands();

}  // namespace bm::bridge
