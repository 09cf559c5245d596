/*
 * Tests parse_updater_settings, which reads the updater plugin's JSON object into settings. The
 * settings hold endpoints as parsed URLs, a required pubkey, an optional windows section with
 * install mode and installer arguments, and three dangerous-mode flags. Each key may be spelled
 * camelCase or kebab-case, but giving both spellings of one key is a duplicate. install_mode()
 * falls back to Passive when no mode is set. settings_failure builds the header placed before such
 * errors.
 */
#include "context/updater/settings.hpp"

#include <gtest/gtest.h>

namespace bm::updater {
namespace {
using nlohmann::json;

const char* kEndpoint = "https://dl.example/latest.json";

TEST(UpdaterSettings, ReadsBothKeyFormsAndDefaults) {
  // Mixed key spellings in one object are fine as long as each key appears once, and the unknown
  // key is ignored rather than rejected.
  auto s = parse_updater_settings(json::parse(R"({"endpoints":["https://dl.example/latest.json"],"pubkey":"K",
    "windows":{"install-mode":"quiet","installerArgs":["/D=x"]},"dangerous-accept-invalid-certs":true,
    "dangerousAcceptInvalidHostnames":true,"unknown":1})"));
  ASSERT_TRUE(s) << s.message();
  EXPECT_EQ(s->endpoints.at(0).href(), kEndpoint);
  EXPECT_EQ(s->pubkey, "K");
  EXPECT_EQ(s->install_mode(), InstallMode::Quiet);
  EXPECT_EQ(s->windows->installer_args, std::vector<std::string>{"/D=x"});
  EXPECT_TRUE(s->dangerous_accept_invalid_certs);
  EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);

  // Brace-initializing nlohmann::json with key-value pairs builds an object, not an array.
  auto bare = parse_updater_settings(json{{"pubkey", "K"}});
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->endpoints.empty());
  EXPECT_EQ(bare->install_mode(), InstallMode::Passive);
  auto modes = parse_updater_settings(json{{"pubkey", "K"}, {"windows", {{"installMode", "basicUi"}}}});
  EXPECT_EQ(modes->install_mode(), InstallMode::BasicUi);
}

// An empty expected text matches any message. Mode names are case-sensitive, so "Quiet" fails.
// endpoints must be an array, and each entry must parse as a URL. One http entry among https ones
// fails the whole list.
TEST(UpdaterSettings, Failures) {
  struct Case {
    json value;
    std::string expect;  // a part of the message
  } cases[] = {
      {json{{"endpoints", json::array({kEndpoint})}}, "missing field `pubkey`"},
      {json{{"pubkey", 5}}, "invalid type"},
      {json{{"pubkey", "K"}, {"endpoints", kEndpoint}}, "invalid type"},
      {json{{"pubkey", "K"}, {"endpoints", json::array({"not a url"})}}, ""},
      {json{{"pubkey", "K"}, {"windows", {{"installMode", "Quiet"}}}}, "unknown variant `Quiet`"},
      {json{{"pubkey", "K"}, {"windows", {{"installMode", "quiet"}, {"install-mode", "quiet"}}}}, "duplicate field"},
      {json{{"pubkey", "K"}, {"dangerousAcceptInvalidCerts", true}, {"dangerous-accept-invalid-certs", true}},
       "duplicate field"},
      {json{{"pubkey", "K"}, {"dangerousAcceptInvalidCerts", "yes"}}, "invalid type"},
      {json{{"pubkey", "K"}, {"endpoints", json::array({kEndpoint, "http://dl.example/x"})}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {json::array(), "invalid type"},
  };
  for (auto& c : cases) {
    auto s = parse_updater_settings(c.value);
    ASSERT_FALSE(s) << c.value.dump();
    EXPECT_NE(s.message().find(c.expect), std::string::npos) << s.message();
  }
  // dangerousInsecureTransportProtocol lifts the https requirement for endpoints.
  EXPECT_TRUE(parse_updater_settings(json{{"pubkey", "K"},
                                          {"endpoints", json::array({"http://dl.example/x"})},
                                          {"dangerousInsecureTransportProtocol", true}}));
  EXPECT_EQ(settings_failure("updater", "boom"),
            "Error deserializing 'plugins.updater' within your Kelvo configuration: boom");
}

}  // namespace
}  // namespace bm::updater
