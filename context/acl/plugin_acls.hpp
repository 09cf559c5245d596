// Permission manifests: the access vocabulary of the page bridge. One
// manifest per facility whose commands a page can call; each names an
// "allow-" and a "deny-" permission for every command and a default group.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace bm::context {

struct PermissionDef {
  std::string identifier;  // lower-case letters and "-", never ":"
  std::optional<std::string> description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// A named list of references, bare ("allow-version") or qualified
// ("core:window:default"); kept in stored order.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PluginAcl {
  std::optional<PermissionGroup> default_group;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, PermissionDef> permissions;  // by identifier
  std::map<std::string, PermissionGroup> groups;     // named groups besides "default"
};

// Manifest key ("core", "core:window", "opener", ...) to manifest; std::less
// on std::string is ascending byte order, so "core" sorts before "core:app".
using PluginAcls = std::map<std::string, PluginAcl>;

// The fifteen built-in manifests, built from literal tables.
PluginAcls build_plugin_acls();

// The plugin part of the command keys of a manifest: the key without its
// leading "core:" for the core facilities, the key itself otherwise.
std::string plugin_name_of(const std::string& manifest_key);

// "plugin:<plugin>|<command>".
std::string command_key(const std::string& manifest_key, const std::string& command);

}  // namespace bm::context
