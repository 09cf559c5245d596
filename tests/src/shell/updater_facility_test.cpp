// The updater facility through its page commands on the fake host: settings
// at initialisation, check, download with channel messages, and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/encoding/base64.hpp"
#include "src/bridge/bridge.hpp"
#include "src/bridge/commands/resources.hpp"
#include "src/shell/facilities.hpp"
#include "tests/support/fake_host.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/minisign_tool.hpp"

namespace bm::shell {
namespace {
using nlohmann::json;
using testing::LoopbackHttp;

// Builds on a fake host with the bridge and the updater facility, product version 0.2.15 and the
// given updater settings. The settings are checked during the build, so bad ones return a failed
// Result instead of an application.
Result<framework::ApplicationHandle> build_with(json settings) {
  framework::AppBuilder b("key");
  b.host_factory(
      []() -> Result<std::unique_ptr<host::Host>> { return std::unique_ptr<host::Host>(new testing::FakeHost); });
  bridge::install(b);
  b.plugin(updater_facility());
  context::AppContext ctx;
  ctx.config.identifier = "app.test";
  ctx.product_info.name = "Brellowmint";
  ctx.product_info.version = *semver::Version::parse("0.2.15");
  ctx.config.plugin_settings["updater"] = std::move(settings);
  return b.build(std::move(ctx));
}

// Runs `command` as a web view's call would and waits for its one reply.
bridge::BridgeReply call(framework::ApplicationHandle& app, const std::string& command, json payload,
                         const std::string& facility = "updater") {
  // The command may resolve on another thread after run_command returns. The replies and their
  // mutex are shared so the resolver can still write to them, and the mutex guards each write
  // against the polling below.
  auto replies = std::make_shared<std::vector<bridge::BridgeReply>>();
  auto mu = std::make_shared<std::mutex>();
  bridge::Invocation inv;
  inv.webview = {"main", "main", app.get_window("main")};
  inv.app = app;
  inv.command = command;
  inv.body = std::move(payload);
  inv.resolver = bridge::CallResolver(
      [replies, mu](bridge::BridgeReply r, const std::string&, bridge::CallbackId, bridge::CallbackId) {
        std::lock_guard l(*mu);
        replies->push_back(std::move(r));
      },
      "plugin:" + facility + "|" + command, 1, 2);
  const auto* f = app.facilities().find(facility);
  const framework::Command* found = f ? f->commands.find(command) : nullptr;
  EXPECT_TRUE(found) << command;
  if (found) bridge::run_command(bridge::DispatchEnv{}, *found, inv);
  // Polls up to 1000 times at 10 ms, about ten seconds, and returns the first reply. Getting none
  // is a test failure, and an empty reply is returned.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard l(*mu);
      if (!replies->empty()) return replies->front();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "no reply to " << command;
  return {};
}

json reply_json(const bridge::BridgeReply& r) { return json::parse(r.text); }
// Success is a reply of kind Json. Refusals below are parsed as JSON strings too, so reply_json
// works on both.
bool ok(const bridge::BridgeReply& r) { return r.kind == bridge::BridgeReply::Kind::Json; }

// An http endpoint without dangerousInsecureTransportProtocol fails the build with the
// deserialisation message.
TEST(UpdaterFacility, SettingsFailureStopsTheBuild) {
  auto app = build_with(json{{"endpoints", json::array({"http://dl.example/latest.json"})}, {"pubkey", "K"}});
  ASSERT_FALSE(app);
  EXPECT_NE(app.message().find("Error deserializing 'plugins.updater' within your Kelvo configuration: The configured "
                               "updater endpoint must use a secure protocol like `https`."),
            std::string::npos)
      << app.message();
}

TEST(UpdaterFacility, CheckThenDownloadThroughTheResourceTable) {
  testing::MinisignKey key;
  const std::string installer = "MZ the installer";
  std::string manifest;
  // Any path other than /latest.json gets the installer bytes. The manifest is filled in
  // afterwards, since it needs the server's URL, and the handler reads it by reference.
  LoopbackHttp server([&](const testing::SeenRequest& r, auto&) {
    if (r.target == "/latest.json") return LoopbackHttp::answer(200, "OK", manifest);
    return LoopbackHttp::answer(200, "OK", installer);
  });
  manifest = json{{"version", "0.3.0"},
                  {"url", server.url("/setup.exe")},
                  {"signature", encoding::encode_base64(key.sign(installer))}}
                 .dump();
  // dangerousInsecureTransportProtocol lets the plain-http loopback endpoint pass the settings
  // check.
  auto app = build_with(json{{"endpoints", json::array({server.url("/latest.json")})},
                             {"pubkey", encoding::encode_base64(key.public_key_text())},
                             {"dangerousInsecureTransportProtocol", true}});
  ASSERT_TRUE(app) << app.message();
  host::WindowSpec spec;
  spec.label = "main";
  spec.url = "http://localhost:3000/";
  auto window = std::static_pointer_cast<testing::FakeWindow>(*app->create_window(spec));

  // check answers with the update record, whose JSON text starts with its resource id.
  auto info = call(*app, "check", json::object());
  ASSERT_TRUE(ok(info)) << info.text;
  auto record = reply_json(info);
  EXPECT_EQ(record["version"], "0.3.0");
  EXPECT_EQ(info.text.find("{\"rid\":"), 0u) << info.text;

  window->scripts.clear();
  // The download reports on channel 77 through scripts run in the window. The reply is an unsigned
  // resource id for the downloaded bytes, used as bytesRid below. contentLength 16 is the length
  // of the 16-character installer text.
  auto downloaded = call(*app, "download", json{{"rid", record["rid"]}, {"onEvent", "__CHANNEL__:77"}});
  ASSERT_TRUE(ok(downloaded)) << downloaded.text;
  EXPECT_TRUE(reply_json(downloaded).is_number_unsigned());
  std::string all;
  for (auto& s : window->scripts) all += s;
  // The messages as the page gets them, "event" before "data".
  EXPECT_NE(all.find(R"({"event":"Started","data":{"contentLength":16}})"), std::string::npos) << all;
  EXPECT_NE(all.find(R"({"event":"Progress","data":{"chunkLength":16}})"), std::string::npos) << all;
  EXPECT_NE(all.find(R"({"event":"Finished"})"), std::string::npos) << all;

  // An unknown rid is refused. Passing the bytes' rid as updateRid is refused too, because that
  // resource is not an update.
  auto wrong = call(*app, "download", json{{"rid", 999}, {"onEvent", "__CHANNEL__:78"}});
  EXPECT_EQ(reply_json(wrong), "The resource id 999 is invalid.");
  auto not_pending =
      call(*app, "install", json{{"updateRid", reply_json(downloaded)}, {"bytesRid", reply_json(downloaded)}});
  EXPECT_EQ(reply_json(not_pending), "The resource id " + reply_json(downloaded).dump() + " is invalid.");
  // A timeout of the wrong type is refused with the invalid-args message naming the field and the
  // command.
  auto bad_args = call(*app, "check", json{{"timeout", "soon"}});
  EXPECT_NE(reply_json(bad_args).get<std::string>().find("invalid args `timeout` for command `check`"),
            std::string::npos);

  // The page's close reaches the update: the installer cannot be started with it.
  ASSERT_TRUE(ok(call(*app, "close", json{{"rid", record["rid"]}}, "resources")));
  auto closed = call(*app, "install", json{{"updateRid", record["rid"]}, {"bytesRid", reply_json(downloaded)}});
  EXPECT_EQ(reply_json(closed), "The resource id " + record["rid"].dump() + " is invalid.");
  EXPECT_EQ(bridge::resource_table(*app, "main")->size(), 1u);  // the installer's bytes
}

}  // namespace
}  // namespace bm::shell
