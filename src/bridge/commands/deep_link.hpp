// The page command of the "deep-link" facility, `get_current`, run as a task
// of the worker pool.
#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"

namespace bm::bridge {

// The links the application started with or last received, as the page gets
// them; none: null. The facility's state is the shell's, which reads it.
using CurrentLinks = std::function<std::optional<nlohmann::json>(const framework::ApplicationHandle&)>;

framework::CommandTable deep_link_commands(CurrentLinks current);

}  // namespace bm::bridge
