// Resolved command grants: for each command key the grants that admit (or
// refuse) it, built once at start-up from the program's capability and the
// permission manifests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/acl/plugin_acls.hpp"
#include "platform/pattern/glob.hpp"
#include "platform/pattern/urlpattern.hpp"
#include "platform/result.hpp"

namespace bm::context {

// The origin a grant admits.
struct LocalOrigin {};
struct RemoteOrigin {
  std::string pattern_text;  // as written
  // Shared by every copy of the grant that a check hands out; never changed.
  std::shared_ptr<const urlpattern::UrlPattern> url_pattern;
};
using AccessOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct AccessGrant {
  AccessOrigin origin;
  std::vector<glob::Pattern> window_patterns;
  std::vector<glob::Pattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;  // key into `command_scopes`
};

struct ScopeRecord {
  std::vector<nlohmann::json> allow_entries;
  std::vector<nlohmann::json> deny_entries;
};

// Sorted by the bytes of the key; std::less<> lets lookups take a string_view.
using GrantMap = std::map<std::string, std::vector<AccessGrant>, std::less<>>;

struct AccessTables {
  GrantMap allowed;
  GrantMap denied;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  // Facility name, or kAppAclKey for the application's own commands.
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;
  bool app_acl_present = false;
};

inline constexpr std::string_view kAppAclKey = "__app-acl__";

// An access rule: who may call (window and web-view label globs, origins)
// and what (references into the manifests).
struct Capability {
  std::vector<std::string> windows;      // label globs
  std::vector<std::string> webviews;     // label globs
  bool local = true;                     // the program's local origin is admitted
  std::vector<std::string> remote_urls;  // remote URL patterns, in grant order
  std::vector<std::string> permissions;  // qualified references
};

// The program's rule. The remote patterns derive from `service_origin`
// ("https://" + host, no port or path); anything else is an error.
Result<Capability> program_capability(std::string_view service_origin);
// The same with the origin the build was configured with.
Result<Capability> program_capability();

Result<glob::Pattern> compile_label_glob(std::string_view pattern);

// Resolves `capability` against `acls`. Fails with the matcher's error for a
// pattern or glob that does not compile, or with a description of a
// reference that names no manifest, permission or group.
Result<AccessTables> build_access_tables(const PluginAcls& acls, const Capability& capability);
// The program's tables: program_capability() resolved against `acls`.
Result<AccessTables> build_access_tables(const PluginAcls& acls);

}  // namespace bm::context
