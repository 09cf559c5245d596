/*
 * Checks the manifest set that build_plugin_acls returns: which manifests exist and in what order,
 * how many commands, permissions and default-group members each has, and the rule that ties
 * permission identifiers to command names. Commands are read back through commands_of from the
 * allow_commands of each manifest's permissions, so every count tests the permission map and the
 * command lists together. The last test also pins how command_key turns a manifest key and a
 * command into a key.
 */
#include "context/acl/plugin_acls.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace bm::context {
namespace {

// Built on first use and shared read-only by all tests.
const PluginAcls& acls() {
  static const PluginAcls built = build_plugin_acls();
  return built;
}

// Maps a command to the spelling used in permission identifiers: "kelvo_version" becomes
// "kelvo-version", which gives "allow-kelvo-version".
std::string permission_suffix(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The commands of a manifest, read back from its "allow-" permissions.
std::vector<std::string> commands_of(const PluginAcl& acl) {
  std::vector<std::string> out;
  // Deny permissions and allow-default-urls have empty allow_commands, so each command appears
  // once per manifest, in permission-map order.
  for (const auto& [id, def] : acl.permissions) {
    out.insert(out.end(), def.allow_commands.begin(), def.allow_commands.end());
  }
  return out;
}

TEST(PluginAcls, ManifestsInByteOrderWithTheirCounts) {
  struct Row {
    const char* key;
    std::size_t commands, permissions, members;
  };
  // Rows must follow the manifests' iteration order. There are two permissions per command, except
  // the opener, whose 7 = 2 × 3 + 1 adds allow-default-urls. "core" itself has no commands, only
  // nine group members.
  const Row rows[] = {
      {"core", 0, 0, 9},           {"core:app", 15, 30, 8},      {"core:event", 4, 8, 4},     {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},   {"core:path", 8, 16, 8},      {"core:resources", 1, 2, 1}, {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4}, {"core:window", 78, 156, 28}, {"deep-link", 4, 8, 1},      {"log", 1, 2, 1},
      {"opener", 3, 7, 3},         {"process", 2, 4, 2},         {"updater", 4, 8, 4},
  };
  ASSERT_EQ(acls().size(), std::size(rows));
  std::size_t i = 0, commands = 0, permissions = 0;
  std::set<std::string> distinct;
  for (const auto& [key, acl] : acls()) {
    const Row& row = rows[i++];
    SCOPED_TRACE(key);
    EXPECT_EQ(key, row.key);
    auto cmds = commands_of(acl);
    EXPECT_EQ(cmds.size(), row.commands);
    EXPECT_EQ(acl.permissions.size(), row.permissions);
    ASSERT_TRUE(acl.default_group.has_value());
    EXPECT_EQ(acl.default_group->identifier, "default");
    EXPECT_EQ(acl.default_group->description, "");
    EXPECT_EQ(acl.default_group->members.size(), row.members);
    EXPECT_FALSE(acl.global_scope_schema.has_value());
    EXPECT_TRUE(acl.groups.empty());
    commands += cmds.size();
    permissions += acl.permissions.size();
    distinct.insert(cmds.begin(), cmds.end());
  }
  EXPECT_EQ(commands, 177u);
  // Six command names recur across manifests: close in two, new in three, set_icon in three, and
  // is_enabled, set_enabled and set_title in two each. That removes 1+2+2+1+1+1 = 8 from 177,
  // leaving 169. Likewise 355 = 2 × 177 + 1 for the opener's extra permission.
  EXPECT_EQ(distinct.size(), 169u);
  EXPECT_EQ(permissions, 355u);
}

// Every command c has exactly "allow-c" and "deny-c" and nothing else beyond
// the opener's scope permission; none carries a description, platform or version.
TEST(PluginAcls, PermissionsFollowTheIdentifierRule) {
  for (const auto& [key, acl] : acls()) {
    SCOPED_TRACE(key);
    std::vector<std::string> cmds = commands_of(acl);
    EXPECT_TRUE(std::is_sorted(cmds.begin(), cmds.end()));
    std::set<std::string> expected_ids;
    for (const std::string& c : cmds) {
      const std::string allow = "allow-" + permission_suffix(c), deny = "deny-" + permission_suffix(c);
      expected_ids.insert(allow);
      expected_ids.insert(deny);
      ASSERT_TRUE(acl.permissions.count(allow) && acl.permissions.count(deny)) << c;
      EXPECT_EQ(acl.permissions.at(allow).allow_commands, std::vector<std::string>{c});
      EXPECT_TRUE(acl.permissions.at(allow).deny_commands.empty());
      EXPECT_EQ(acl.permissions.at(deny).deny_commands, std::vector<std::string>{c});
      EXPECT_TRUE(acl.permissions.at(deny).allow_commands.empty());
    }
    // The opener's extra permission has a scope but no command, so the loop above cannot produce
    // its identifier.
    if (key == "opener") expected_ids.insert("allow-default-urls");
    std::set<std::string> ids;
    for (const auto& [id, def] : acl.permissions) {
      ids.insert(id);
      EXPECT_EQ(def.identifier, id);
      EXPECT_EQ(id.find(':'), std::string::npos);
      EXPECT_FALSE(def.description || def.platforms || def.version || def.scope_deny) << id;
      EXPECT_EQ(def.scope_allow.has_value(), id == "allow-default-urls") << id;
    }
    EXPECT_EQ(ids, expected_ids);
  }
}

TEST(PluginAcls, OpenerScopePermission) {
  const PluginAcl& opener = acls().at("opener");
  std::vector<std::string> order;
  for (const auto& [id, def] : opener.permissions) order.push_back(id);
  // Identifiers come back in byte order, which puts allow-default-urls first.
  EXPECT_EQ(order, (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                             "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                                             "deny-reveal-item-in-dir"}));
  const PermissionDef& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow_commands.empty());
  EXPECT_TRUE(urls.deny_commands.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(*urls.scope_allow, expected);
  // The default group keeps its own stored order, unlike the sorted permission map.
  EXPECT_EQ(opener.default_group->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
}

TEST(PluginAcls, DefaultGroupsKeepStoredOrder) {
  // These expected member lists are not alphabetical, so they check that the stored order survives
  // as it is, with nothing sorted.
  EXPECT_EQ(acls().at("core").default_group->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  const auto& app = acls().at("core:app").default_group->members;
  EXPECT_EQ(std::vector<std::string>(app.begin(), app.begin() + 3),
            (std::vector<std::string>{"allow-version", "allow-name", "allow-kelvo-version"}));
  EXPECT_EQ(acls().at("core:path").default_group->members.front(), "allow-resolve-directory");
  EXPECT_EQ(acls().at("core:window").default_group->members.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(acls().at("updater").default_group->members,
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
}

// Outside "core", members are bare "allow-" permissions of their own manifest.
TEST(PluginAcls, MembersNameAllowPermissionsOfTheirManifest) {
  for (const auto& [key, acl] : acls()) {
    // "core" is skipped because its members are cross-manifest references such as
    // "core:path:default".
    if (key == "core") continue;
    SCOPED_TRACE(key);
    std::set<std::string> seen;
    for (const std::string& m : acl.default_group->members) {
      EXPECT_EQ(m.rfind("allow-", 0), 0u) << m;
      EXPECT_EQ(m.find(':'), std::string::npos) << m;
      EXPECT_TRUE(acl.permissions.count(m)) << m;
      // set::insert reports false on a repeat, which flags a member listed twice.
      EXPECT_TRUE(seen.insert(m).second) << "duplicate " << m;
    }
  }
}

TEST(PluginAcls, SharedCommandNamesAndKeys) {
  struct Row {
    const char* command;
    std::vector<const char*> manifests;
  };
  const Row rows[] = {
      {"close", {"core:resources", "core:window"}},
      {"new", {"core:image", "core:menu", "core:tray"}},
      {"set_icon", {"core:menu", "core:tray", "core:window"}},
      {"is_enabled", {"core:menu", "core:window"}},
      {"set_enabled", {"core:menu", "core:window"}},
      {"set_title", {"core:tray", "core:window"}},
  };
  // Holders are collected in manifest iteration order, which the rows list in byte order.
  for (const Row& row : rows) {
    std::vector<const char*> holders;
    for (const auto& [key, acl] : acls()) {
      auto cmds = commands_of(acl);
      if (std::find(cmds.begin(), cmds.end(), row.command) != cmds.end()) holders.push_back(key.c_str());
    }
    EXPECT_EQ(std::vector<std::string>(holders.begin(), holders.end()),
              std::vector<std::string>(row.manifests.begin(), row.manifests.end()))
        << row.command;
  }
  // Only the "core:" prefix is dropped from the manifest key, so shared names still give distinct
  // keys: "close" becomes "plugin:window|close" and "plugin:resources|close".
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("core:resources", "close"), "plugin:resources|close");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(plugin_name_of("core"), "core");  // only "core:" is stripped
}

}  // namespace
}  // namespace bm::context
