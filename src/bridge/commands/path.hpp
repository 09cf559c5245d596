// The "path" facility: base folders by code and path arithmetic, answered on the
// dispatching thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/host/host.hpp"
#include "platform/result.hpp"
#include "src/bridge/dispatch/dispatch.hpp"

namespace bm::bridge {

// The base folder of a code, "unknown path" for a code that names none.
Result<std::filesystem::path> base_directory(const host::Host& host, std::string_view identifier, std::uint16_t code);
// The base folder with `path` joined on; for the resource folder (11) the
// path is first rebuilt so that no component climbs out of it.
Result<std::filesystem::path> resolve_directory(const host::Host& host, std::string_view identifier, std::uint16_t code,
                                                const std::optional<std::string>& path);
// Drops prefixes and "." components; a root becomes "_root_", ".." "_up_".
std::filesystem::path sanitized_resource_path(const std::filesystem::path& path);

framework::CommandTable path_commands();

}  // namespace bm::bridge
