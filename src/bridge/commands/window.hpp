// The page commands of the "window" and "webview" groups. Each runs as a task
// of the worker pool and sends its query or change to the main thread, which
// owns the windows.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/host/host.hpp"
#include "src/bridge/dispatch/dispatch.hpp"

namespace bm::bridge {

bool window_commands(Invocation& inv);
bool webview_commands(Invocation& inv);

// {"name", "size", "position", "workArea", "scaleFactor"}.
nlohmann::json monitor_json(const host::Monitor& monitor);
nlohmann::json position_json(host::Point p);
nlohmann::json size_json(host::Size s);

}  // namespace bm::bridge
