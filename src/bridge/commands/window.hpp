// The page commands of the "window" facility. Each runs as a task of the
// worker pool and sends its query or change to the main thread, which owns
// the windows.
#pragma once

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "platform/host/host.hpp"
#include "platform/text/json_record.hpp"

namespace bm::bridge {

framework::CommandTable window_commands();

// Records in their contract's key order: {"name", "size", "position",
// "workArea", "scaleFactor"}, {"x", "y"}, {"width", "height"}.
text::JsonRecord monitor_json(const host::Monitor& monitor);
text::JsonRecord position_json(host::Point p);
text::JsonRecord size_json(host::Size s);

}  // namespace bm::bridge
