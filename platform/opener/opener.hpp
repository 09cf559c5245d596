// Hands a target (a URL or a path) to the desktop's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace bm::opener {

// Without `program`: an existing directory (not a symbolic link) is shown in
// the file manager; anything else goes to the default handler of its type,
// e.g. the default browser for an "http" or "https" URL. With `program`: that
// program is started with the target as its one argument. No shell is ever
// involved. Fails with the system's error.
Status open_with_system_handler(std::string_view target, const std::optional<std::string>& program = std::nullopt);

}  // namespace bm::opener
