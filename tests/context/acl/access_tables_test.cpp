/*
 * Checks how build_access_tables turns the plugin manifests and a capability into grant tables,
 * and how program_capability derives that capability from a service origin. Each test passes the
 * shared manifest set from acls() either alone, which gives the program's own tables, or with a
 * one-window capability from only() that names chosen permission references. It then inspects the
 * allowed and denied key maps, the scope maps or the error message. Failures come back as a not-ok
 * result whose message the tests check.
 */
#include "context/acl/access_tables.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace bm::context {
namespace {

// Built on the first call and shared by every test, so the manifests are built once and only read
// afterwards.
const PluginAcls& acls() {
  static const PluginAcls built = build_plugin_acls();
  return built;
}

std::string service_host() {
  std::string origin = BM_SERVICE_ORIGIN;
  return origin.substr(std::string("https://").size());
}

// Lists keys in the map's iteration order, so comparing against a literal vector also checks that
// order.
std::vector<std::string> keys_of(const GrantMap& map) {
  std::vector<std::string> out;
  for (const auto& [key, grants] : map) out.push_back(key);
  return out;
}

// One window, "main", and only the given references; remote URLs and webviews stay at their
// defaults, so these references alone decide the grants.
Capability only(std::vector<std::string> references) {
  Capability cap;
  cap.windows = {"main"};
  cap.permissions = std::move(references);
  return cap;
}

TEST(AccessTables, ProgramTablesGrantTheExpectedKeysAndGrants) {
  // The one-argument call gives the program's own tables; ProgramReferencesAreDisjoint matches
  // them against program_capability()'s references.
  auto tables = build_access_tables(acls());
  ASSERT_TRUE(tables.ok()) << tables.message();
  // Which keys: the command tables' check (tests/src/bridge/command_table_test.cpp).
  ASSERT_FALSE(tables->allowed.empty());

  const std::string host = service_host();
  const std::vector<std::string> remote_texts = {"https://" + host + "/*", "https://www." + host + "/*",
                                                 "http://localhost:3000/*"};
  // Every granted key has one grant per origin: the local origin first, then the three remote
  // patterns in the order program_capability lists them. Each grant is limited to window "main",
  // with no webview pattern and no scope.
  for (const auto& [key, grants] : tables->allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grants[0].origin));
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) {
        const auto* remote = std::get_if<RemoteOrigin>(&grants[i].origin);
        ASSERT_NE(remote, nullptr);
        EXPECT_EQ(remote->pattern_text, remote_texts[i - 1]);
        EXPECT_NE(remote->url_pattern, nullptr);
      }
      ASSERT_EQ(grants[i].window_patterns.size(), 1u);
      EXPECT_EQ(grants[i].window_patterns[0].source(), "main");
      EXPECT_TRUE(grants[i].webview_patterns.empty());
      EXPECT_FALSE(grants[i].scope_id.has_value());
    }
  }
  // Empty deny and scope maps mean the program's rule pulls in no deny permission and no scope
  // entries.
  EXPECT_TRUE(tables->denied.empty());
  EXPECT_TRUE(tables->command_scopes.empty());
  EXPECT_TRUE(tables->global_scopes.empty());
  EXPECT_FALSE(tables->app_acl_present);
}

TEST(AccessTables, CommandsTheRuleLeavesOutAreKnownButNotGranted) {
  auto tables = build_access_tables(acls());
  ASSERT_TRUE(tables.ok()) << tables.message();
  // Every command of every manifest, as a key.
  std::set<std::string> known;
  // Gathers every command named by any manifest's allow permissions, in command_key form; deny
  // permissions add nothing because their allow_commands are empty.
  for (const auto& [manifest, acl] : acls()) {
    for (const auto& [id, def] : acl.permissions) {
      for (const auto& c : def.allow_commands) known.insert(command_key(manifest, c));
    }
  }
  for (const auto& [key, grants] : tables->allowed) EXPECT_TRUE(known.count(key)) << key;
  // Strictly greater, so some commands the manifests know stay ungranted.
  EXPECT_GT(known.size(), tables->allowed.size());
}

// What single references resolve to, by the reference rules.
TEST(AccessTables, ReferencesResolveByTheRules) {
  struct Row {
    const char* reference;
    std::size_t allowed;
    const char* sample;  // one key that must be among them
    std::size_t global_opener_entries;
  };
  // Counts follow the manifests. "core:default" expands the nine core default groups to
  // 8+4+28+4+8+5+1+22+12 = 92 keys. A three-part reference splits at the last ":" into manifest
  // "core:window" and permission "allow-close".
  const Row rows[] = {
      {"core:default", 92, "plugin:tray|set_show_menu_on_left_click", 0},
      {"core:window:default", 28, "plugin:window|internal_toggle_maximize", 0},
      {"core:window:allow-close", 1, "plugin:window|close", 0},  // split at the last ":"
      {"core:resources:allow-close", 1, "plugin:resources|close", 0},
      {"core:app:allow-kelvo-version", 1, "plugin:app|kelvo_version", 0},
      {"updater:default", 4, "plugin:updater|download_and_install", 0},
      {"deep-link:default", 1, "plugin:deep-link|get_current", 0},
      {"opener:allow-open-url", 1, "plugin:opener|open_url", 0},
      {"opener:default", 2, "plugin:opener|reveal_item_in_dir", 4},
      {"opener:allow-default-urls", 0, nullptr, 4},
      {"log:default", 1, "plugin:log|log", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reference);
    auto tables = build_access_tables(acls(), only({row.reference}));
    ASSERT_TRUE(tables.ok()) << tables.message();
    EXPECT_EQ(tables->allowed.size(), row.allowed);
    if (row.sample) {
      EXPECT_TRUE(tables->allowed.count(row.sample));
    }
    EXPECT_TRUE(tables->denied.empty());
    EXPECT_TRUE(tables->command_scopes.empty());
    // allow-default-urls names no commands, only four URL scope entries. It adds nothing to
    // allowed but fills the "opener" global scope, whether it is named directly or reached through
    // "opener:default".
    if (row.global_opener_entries) {
      ASSERT_EQ(tables->global_scopes.size(), 1u);
      const ScopeRecord& rec = tables->global_scopes.at("opener");
      EXPECT_EQ(rec.allow_entries.size(), row.global_opener_entries);
      EXPECT_EQ(rec.allow_entries.front(), (nlohmann::json{{"url", "mailto:*"}}));
      EXPECT_TRUE(rec.deny_entries.empty());
    } else {
      EXPECT_TRUE(tables->global_scopes.empty());
    }
  }
}

TEST(AccessTables, DefaultGroupCoversOnlyPartOfTheOpener) {
  auto tables = build_access_tables(acls(), only({"opener:default"}));
  ASSERT_TRUE(tables.ok()) << tables.message();
  // Only two keys although the opener has three commands, because its default group leaves out
  // allow-open-path.
  EXPECT_EQ(keys_of(tables->allowed),
            (std::vector<std::string>{"plugin:opener|open_url", "plugin:opener|reveal_item_in_dir"}));
}

TEST(AccessTables, DenyReferenceFillsDenied) {
  // Allow and deny for the same command do not cancel each other: the key appears in both maps.
  auto tables = build_access_tables(acls(), only({"core:window:allow-close", "core:window:deny-close"}));
  ASSERT_TRUE(tables.ok()) << tables.message();
  EXPECT_EQ(keys_of(tables->allowed), std::vector<std::string>{"plugin:window|close"});
  EXPECT_EQ(keys_of(tables->denied), std::vector<std::string>{"plugin:window|close"});
}

// Each reference of the program's rule names commands no other one names,
// so resolving them one by one adds up to the program's keys.
TEST(AccessTables, ProgramReferencesAreDisjoint) {
  auto program = build_access_tables(acls());
  ASSERT_TRUE(program.ok()) << program.message();
  auto cap = program_capability();
  ASSERT_TRUE(cap.ok()) << cap.message();
  std::set<std::string> all;
  std::size_t total = 0;
  // If the summed counts and the number of distinct keys both equal the program's count, no key
  // was reached through two references.
  for (const std::string& ref : cap->permissions) {
    auto tables = build_access_tables(acls(), only({ref}));
    ASSERT_TRUE(tables.ok()) << ref << ": " << tables.message();
    total += tables->allowed.size();
    for (const auto& [key, g] : tables->allowed) all.insert(key);
  }
  EXPECT_EQ(total, program->allowed.size());
  EXPECT_EQ(all.size(), program->allowed.size());
}

TEST(AccessTables, UnresolvableReferencesFail) {
  // Failure cases in order: no manifest prefix, a manifest without permissions, a manifest key
  // with no permission part, an unknown manifest, an unknown permission, an empty part after the
  // last ":", and an empty reference.
  const char* bad[] = {
      "allow-close",       // bare reference outside a manifest
      "core:allow-close",  // "core" has no permissions
      "core",              // a manifest key is no reference
      "nosuch:default",
      "core:window:nosuch",
      "core:window:allow-close:",
      "",
  };
  for (const char* ref : bad) {
    SCOPED_TRACE(ref);
    auto tables = build_access_tables(acls(), only({ref}));
    ASSERT_FALSE(tables.ok());
    EXPECT_NE(tables.message().find("permission reference"), std::string::npos) << tables.message();
  }
}

TEST(AccessTables, GroupCycleFailsInsteadOfRecursingForever) {
  PluginAcls cyclic;
  // a:default and b:default name each other, so the expansion would never end; the builder stops
  // at a depth limit and reports it.
  cyclic["a"].default_group = PermissionGroup{"default", "", {"b:default"}};
  cyclic["b"].default_group = PermissionGroup{"default", "", {"a:default"}};
  auto tables = build_access_tables(cyclic, only({"a:default"}));
  ASSERT_FALSE(tables.ok());
  EXPECT_NE(tables.message().find("nests too deeply"), std::string::npos) << tables.message();
}

// A built-in value that does not compile comes back as an error value, so
// the context builder can end start-up with it.
TEST(AccessTables, BadBuiltInPatternsFail) {
  struct Row {
    const char* what;
    Capability cap;
  };
  // Both helpers start from a reference that resolves, so only the window glob or the remote URL
  // pattern can make the build fail.
  auto with_window = [](std::string glob) {
    Capability c = only({"core:window:allow-close"});
    c.windows = {std::move(glob)};
    return c;
  };
  auto with_remote = [](std::string pattern) {
    Capability c = only({"core:window:allow-close"});
    c.remote_urls = {std::move(pattern)};
    return c;
  };
  const Row rows[] = {
      {"unclosed class", with_window("[main")},
      {"** not a whole component", with_window("ma**in")},
      {"unbalanced group", with_remote("https://example.com/(")},
      {"bad regexp group", with_remote("https://example.com/(?<x>a)")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto tables = build_access_tables(acls(), row.cap);
    ASSERT_FALSE(tables.ok());
    EXPECT_FALSE(tables.message().empty());
  }
}

TEST(AccessTables, RemotePatternsDeriveFromTheServiceOrigin) {
  auto cap = program_capability("https://example.test");
  ASSERT_TRUE(cap.ok()) << cap.message();
  EXPECT_EQ(cap->remote_urls, (std::vector<std::string>{"https://example.test/*", "https://www.example.test/*",
                                                        "http://localhost:3000/*"}));
  EXPECT_EQ(cap->windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap->webviews.empty());
  EXPECT_TRUE(cap->local);
  EXPECT_TRUE(program_capability("https://example.test/").ok());

  // Rejected in order: empty, no scheme, plain http, no host, an explicit port, a path, and user
  // info.
  const char* bad[] = {"",
                       "example.test",
                       "http://example.test",
                       "https://",
                       "https://example.test:8443",
                       "https://example.test/app",
                       "https://user@example.test"};
  for (const char* origin : bad) {
    EXPECT_FALSE(program_capability(origin).ok()) << origin;
  }
}

}  // namespace
}  // namespace bm::context
