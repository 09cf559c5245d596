/*
 * Turns a capability into lookup tables of command grants. Each permission reference is resolved
 * against the manifests, following default and named groups recursively, into a Resolution that
 * maps command keys to the scope ids of the permissions that admit or refuse them. Scoped
 * permissions with commands get numbered scope records, and scope-only permissions widen a
 * per-facility global scope. The capability's caller patterns are then compiled once, and each
 * command's scope list is crossed with its origins to form grants. Any unresolved reference or
 * uncompilable pattern aborts the build with that error, and no tables are returned.
 */
#include "context/acl/access_tables.hpp"

#include <set>
#include <utility>

#include "context/patterns/remote_pattern.hpp"

namespace bm::context {
namespace {

// Groups refer to groups ("core:default" to "core:window:default"); the
// built-in nesting is two deep, so this only stops a cycle.
constexpr int kMaxGroupDepth = 8;

// What a set of references yields before it becomes grants.
struct Resolution {
  // Command key to the scopes its admitting permissions carry, in order of
  // first appearance; an absent id stands for "no scope".
  std::map<std::string, std::vector<std::optional<std::uint64_t>>> allowed;
  // Same shape as allowed, filled from deny commands. An entry here does not remove the command
  // from allowed; both maps are kept side by side.
  std::map<std::string, std::vector<std::optional<std::uint64_t>>> denied;
  // Ids are size()+1 at insertion and nothing is erased, so they run 1, 2, 3 in order. A scoped
  // permission reached twice through different groups gets two records with different ids.
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  // Keyed by plugin_name_of, so entries from manifest "core:window" land under "window".
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;
};

// A linear search keeps first-appearance order and drops repeats, and an absent id equals another
// absent id. Adding none, 2, none to an empty list leaves [none, 2].
void add_scope_ref(std::vector<std::optional<std::uint64_t>>& refs, std::optional<std::uint64_t> id) {
  for (const auto& r : refs) {
    if (r == id) return;
  }
  refs.push_back(id);
}

// An absent source leaves `to` unchanged.
void append(std::vector<nlohmann::json>& to, const std::optional<std::vector<nlohmann::json>>& from) {
  if (from) to.insert(to.end(), from->begin(), from->end());
}

void apply_permission(const std::string& manifest_key, const PermissionDef& def, Resolution& out) {
  // A present but empty list counts as no scope, so such a permission grants its commands
  // unscoped.
  bool scoped = (def.scope_allow && !def.scope_allow->empty()) || (def.scope_deny && !def.scope_deny->empty());
  std::optional<std::uint64_t> scope_id;
  if (scoped) {
    ScopeRecord record;
    append(record.allow_entries, def.scope_allow);
    append(record.deny_entries, def.scope_deny);
    // Such a permission gets no id, and the loops below then add nothing because it has no
    // commands.
    if (def.allow_commands.empty() && def.deny_commands.empty()) {
      // Scope entries without commands widen the facility's global scope.
      ScopeRecord& global = out.global_scopes[plugin_name_of(manifest_key)];
      global.allow_entries.insert(global.allow_entries.end(), record.allow_entries.begin(), record.allow_entries.end());
      global.deny_entries.insert(global.deny_entries.end(), record.deny_entries.begin(), record.deny_entries.end());
    } else {
      // With two records already stored, the new one gets 3. An absent id is the only way to mean
      // unscoped.
      scope_id = out.command_scopes.size() + 1;
      out.command_scopes.emplace(*scope_id, std::move(record));
    }
  }
  // Keys join facility and command, e.g. manifest "core:window" with "close" gives
  // "plugin:window|close".
  for (const std::string& c : def.allow_commands) add_scope_ref(out.allowed[command_key(manifest_key, c)], scope_id);
  for (const std::string& c : def.deny_commands) add_scope_ref(out.denied[command_key(manifest_key, c)], scope_id);
}

// Declared ahead because groups and references resolve each other recursively.
Status resolve_reference(const PluginAcls& acls, const std::string& holder, const std::string& reference, int depth,
                         Resolution& out);

Status resolve_group(const PluginAcls& acls, const std::string& manifest_key, const PermissionGroup& group, int depth,
                     Resolution& out) {
  // A top-level reference has depth 0, so "core:default" is resolved at 0, its member
  // "core:window:default" at 1, and that group's members at 2. Only a group reached at depth 9,
  // the tenth in a chain, fails.
  if (depth > kMaxGroupDepth) {
    return fail("permission group \"" + manifest_key + ":" + group.identifier + "\" nests too deeply");
  }
  for (const std::string& member : group.members) {
    // Members resolve in stored order with this manifest as holder, so unqualified members name
    // its own entries. The first failure returns at once and leaves earlier members' effects in
    // `out`.
    if (auto s = resolve_reference(acls, manifest_key, member, depth + 1, out); !s) return s;
  }
  return {};
}

// `holder` is the manifest whose group holds the reference (empty at the
// top level, where every reference must be qualified).
Status resolve_reference(const PluginAcls& acls, const std::string& holder, const std::string& reference, int depth,
                         Resolution& out) {
  // Manifest keys may contain ":" and identifiers never do.
  std::string manifest_key = holder;
  // Splitting at the last colon turns "core:window:allow-close" into manifest "core:window" and
  // identifier "allow-close". An unqualified "allow-close" inside a group keeps the holder's
  // manifest.
  std::string identifier = reference;
  if (auto colon = reference.rfind(':'); colon != std::string::npos) {
    manifest_key = reference.substr(0, colon);
    identifier = reference.substr(colon + 1);
  } else if (holder.empty()) {
    return fail("permission reference \"" + reference + "\" names no manifest");
  }
  auto acl = acls.find(manifest_key);
  if (acl == acls.end()) {
    return fail("permission reference \"" + reference + "\": no manifest \"" + manifest_key + "\"");
  }
  // "default" selects the default group before any permission or group of that name is looked up.
  if (identifier == "default") {
    if (!acl->second.default_group) {
      return fail("permission reference \"" + reference + "\": manifest has no default group");
    }
    // Depth is passed unchanged; resolve_group adds one for its members.
    return resolve_group(acls, manifest_key, *acl->second.default_group, depth, out);
  }
  // A permission wins over a group with the same identifier.
  if (auto p = acl->second.permissions.find(identifier); p != acl->second.permissions.end()) {
    apply_permission(manifest_key, p->second, out);
    return {};
  }
  if (auto g = acl->second.groups.find(identifier); g != acl->second.groups.end()) {
    return resolve_group(acls, manifest_key, g->second, depth, out);
  }
  return fail("permission reference \"" + reference + "\": no permission or group \"" + identifier +
              "\" in manifest \"" + manifest_key + "\"");
}

// Patterns compiled once and copied into every grant.
struct Callers {
  std::vector<AccessOrigin> origins;
  std::vector<glob::Pattern> windows;
  std::vector<glob::Pattern> webviews;
};

Result<Callers> compile_callers(const Capability& capability) {
  Callers callers;
  // The local origin, when admitted, comes first, followed by the remote patterns in capability
  // order. That order becomes the grant order.
  if (capability.local) callers.origins.emplace_back(LocalOrigin{});
  for (const std::string& text : capability.remote_urls) {
    auto remote = compile_remote_pattern(text);
    if (!remote) return remote.error();
    callers.origins.emplace_back(std::move(*remote));
  }
  for (const std::string& text : capability.windows) {
    auto glob = compile_label_glob(text);
    if (!glob) return glob.error();
    callers.windows.push_back(std::move(*glob));
  }
  for (const std::string& text : capability.webviews) {
    auto glob = compile_label_glob(text);
    if (!glob) return glob.error();
    callers.webviews.push_back(std::move(*glob));
  }
  return callers;
}

// For every command key, one grant is made per scope and origin, scope-major. Scopes [none, 3]
// with origins [local, r1, r2] give six grants, the three unscoped ones first. With no origins,
// every key maps to an empty list. Each grant carries its own copy of the window and webview
// globs.
GrantMap make_grants(const std::map<std::string, std::vector<std::optional<std::uint64_t>>>& keys,
                     const Callers& callers) {
  GrantMap map;
  for (const auto& [key, scopes] : keys) {
    std::vector<AccessGrant> grants;
    grants.reserve(scopes.size() * callers.origins.size());
    for (const auto& scope_id : scopes) {
      for (const AccessOrigin& origin : callers.origins) {
        grants.push_back(AccessGrant{origin, callers.windows, callers.webviews, scope_id});
      }
    }
    map.emplace(key, std::move(grants));
  }
  return map;
}

Result<std::string> service_host(std::string_view origin) {
  constexpr std::string_view kScheme = "https://";
  std::string_view host = origin;
  if (host.substr(0, kScheme.size()) == kScheme) host.remove_prefix(kScheme.size());
  else host = {};
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  if (host.empty() || host.find_first_of("/:?#@\\ ") != std::string_view::npos) {
    return fail("service origin \"" + std::string(origin) + "\" is not an https origin without port or path");
  }
  return std::string(host);
}

}  // namespace

Result<glob::Pattern> compile_label_glob(std::string_view pattern) { return glob::Pattern::compile(pattern); }

Result<Capability> program_capability(std::string_view service_origin) {
  auto host = service_host(service_origin);
  if (!host) return host.error();
  Capability cap;
  cap.windows = {"main"};
  cap.local = true;
  cap.remote_urls = {"https://" + *host + "/*", "https://www." + *host + "/*", "http://localhost:3000/*"};
  // core:window's default group admits no close, minimize, start_dragging or toggle_maximize, so
  // those four are referenced separately. Only opener's allow-open-url is referenced, so opener's
  // default URL scope is not reached.
  cap.permissions = {
      "core:default",
      "core:window:allow-close",
      "core:window:allow-minimize",
      "core:window:allow-start-dragging",
      "core:window:allow-toggle-maximize",
      "deep-link:default",
      "opener:allow-open-url",
      "process:default",
      "updater:default",
  };
  return cap;
}

// Fails if the build's configured origin is not a bare https origin.
Result<Capability> program_capability() { return program_capability(BM_SERVICE_ORIGIN); }

Result<AccessTables> build_access_tables(const PluginAcls& acls, const Capability& capability) {
  Resolution resolution;
  for (const std::string& reference : capability.permissions) {
    // Top-level references have an empty holder, so each must be qualified.
    if (auto s = resolve_reference(acls, "", reference, 0, resolution); !s) return s.error();
  }
  // Callers are compiled only after every reference has resolved. Either failure discards the
  // partial resolution.
  auto callers = compile_callers(capability);
  if (!callers) return callers.error();
  AccessTables tables;
  tables.allowed = make_grants(resolution.allowed, *callers);
  tables.denied = make_grants(resolution.denied, *callers);
  tables.command_scopes = std::move(resolution.command_scopes);
  tables.global_scopes = std::move(resolution.global_scopes);
  // This path always sets it to false.
  tables.app_acl_present = false;
  return tables;
}

Result<AccessTables> build_access_tables(const PluginAcls& acls) {
  auto capability = program_capability();
  if (!capability) return capability.error();
  return build_access_tables(acls, *capability);
}

}  // namespace bm::context
