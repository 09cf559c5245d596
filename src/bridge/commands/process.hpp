// The page commands of the "process" facility: `exit` with the page's code and
// `restart`. Both only ask the event loop to end; the process ends on the
// main thread after the framework's clean-up.
#pragma once

#include "framework/app.hpp"

namespace bm::bridge {

framework::CommandTable process_commands();

}  // namespace bm::bridge
