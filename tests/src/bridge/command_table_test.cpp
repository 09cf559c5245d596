// The facilities' command tables against the built-in access rules, both ways:
// a command the program serves without a permission, or a permission for a
// command nobody serves, fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "context/acl/access_authority.hpp"
#include "context/app_context.hpp"
#include "src/bridge/transport/scripts.hpp"
#include "src/shell/facilities.hpp"

namespace bm::bridge {
namespace {

std::string key_of(const std::string& facility, const std::string& command) {
  return "plugin:" + facility + "|" + command;
}

TEST(CommandTables, MatchTheAccessRulesBothWays) {
  // The program's whole list, as the shell registers it.
  framework::AppBuilder builder("key");
  shell::register_facilities(builder);
  std::set<std::string> facilities, served;
  auto add = [&](const framework::Facility& f) {
    facilities.insert(f.name);
    for (const auto& c : f.commands.items()) {
      EXPECT_TRUE(c.handler) << key_of(f.name, c.name);
      served.insert(key_of(f.name, c.name));
    }
  };
  for (const auto& f : builder.facilities().items()) add(f);
  for (const auto& f : builder.core_facilities()) add(f);

  auto ctx = context::build_app_context(nullptr);
  ASSERT_TRUE(ctx.ok()) << ctx.message();
  std::set<std::string> granted;
  for (const auto& [key, grants] : ctx->access_authority->allowed()) granted.insert(key);

  // Granted, and answered by dispatch without a handler.
  const std::set<std::string> refused_commands = {
      key_of("app", "register_listener"), key_of("app", "remove_listener"), key_of("window", "activity_name"),
      key_of("window", "scene_identifier"), key_of("webview", "internal_toggle_devtools")};
  const std::string refused_facility = "tray";  // "plugin tray not found"
  EXPECT_FALSE(facilities.count(refused_facility));

  for (const auto& key : served) {
    // The channel's fetch is admitted by dispatch itself, not by a permission.
    if (key == kFetchChannelDataCommand) continue;
    EXPECT_TRUE(granted.count(key)) << key << " is served but no permission grants it";
  }
  std::size_t reach_handler = 0, tray = 0;
  for (const auto& key : granted) {
    if (served.count(key)) {
      ++reach_handler;
    } else if (key.starts_with(key_of(refused_facility, ""))) {
      ++tray;
    } else {
      EXPECT_TRUE(refused_commands.count(key)) << key << " is granted but nothing serves it";
    }
  }
  for (const auto& key : refused_commands) {
    EXPECT_TRUE(granted.count(key)) << key;
    EXPECT_FALSE(served.count(key)) << key;
  }
  // The figures the product states of itself.
  EXPECT_EQ(granted.size(), 104u);
  EXPECT_EQ(reach_handler, 87u);
  EXPECT_EQ(tray, 12u);
}

}  // namespace
}  // namespace bm::bridge
