// The page commands of the "window" facility. Each runs as a task of the
// worker pool and sends its query or change to the main thread, which owns
// the windows.
#pragma once

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "platform/host/host.hpp"

namespace bm::bridge {

framework::CommandTable window_commands();

// {"name", "size", "position", "workArea", "scaleFactor"}.
nlohmann::json monitor_json(const host::Monitor& monitor);
nlohmann::json position_json(host::Point p);
nlohmann::json size_json(host::Size s);

}  // namespace bm::bridge
