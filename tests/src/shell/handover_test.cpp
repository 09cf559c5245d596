// The facilities wired as the shell runs them, on a host without a display:
// a start-up link, and hand-overs through the real single-instance endpoint.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "context/app_context.hpp"
#include "platform/instance/instance.hpp"
#include "src/bridge/events/event_bus.hpp"
#include "src/shell/links.hpp"
#include "src/shell/shell.hpp"
#include "tests/support/fake_host.hpp"

namespace bm::shell {
namespace {

using namespace std::chrono_literals;

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bm-handover-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime_dir = tmpl;
    ::setenv("XDG_RUNTIME_DIR", tmpl, 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime_dir);
  }

  framework::ApplicationHandle build(std::vector<std::string> args) {
    context::AppContext ctx;
    ctx.config.identifier = "app.links.test";
    ctx.config.plugin_settings["deep-link"] = {{"desktop", {{"schemes", {"brellowmint"}}}}};
    framework::AppBuilder b("key");
    b.host_factory([this]() -> Result<std::unique_ptr<host::Host>> {
      auto h = std::make_unique<testing::FakeHost>();
      host = h.get();
      return std::unique_ptr<host::Host>(std::move(h));
    });
    b.plugin(single_instance_facility(on_second_instance));
    b.plugin(deep_link_facility());
    b.setup(on_setup);
    b.args(std::move(args));
    auto app = b.build(std::move(ctx));
    EXPECT_TRUE(app.ok()) << app.message();
    return app.ok() ? *app : framework::ApplicationHandle();
  }

  // A second launch with `args`, while this thread runs the first instance's loop.
  instance::ClaimKind second_launch(const std::vector<std::string>& args) {
    std::atomic<bool> finished{false};
    instance::ClaimKind kind{};
    std::thread sender([&] {
      kind = instance::claim_instance(instance::instance_names("app.links.test"), instance::encode_handoff("/w", args),
                                      nullptr)
                 .kind;
      finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      host->run([] {});
      std::this_thread::sleep_for(1ms);
    }
    sender.join();
    return kind;
  }

  testing::FakeWindow& main_window() { return *host->windows.at(0); }

  // The set-up hook's listener holds a handle of the application inside it;
  // let go of it so the application can be freed.
  void release(const framework::ApplicationHandle& app) { bridge::unlisten_in_shell(app, 0); }

  std::filesystem::path runtime_dir;
  testing::FakeHost* host = nullptr;
};

TEST_F(HandOver, StartUpLinkIsRelayedOnceTheWindowExists) {
  auto app = build({"/opt/bm", "brellowmint://auth/callback?code=s1&state=z"});
  ASSERT_TRUE(app);
  auto links = current_deep_links(app);
  ASSERT_TRUE(links);
  EXPECT_EQ(links->at(0).href(), "brellowmint://auth/callback?code=s1&state=z");
  auto code = framework::run_event_loop(app);
  ASSERT_TRUE(code.ok());
  ASSERT_EQ(host->windows.size(), 1u);
  EXPECT_EQ(main_window().navigations,
            std::vector<std::string>{std::string(context::service_origin()) + "/auth/callback?code=s1&state=z"});
  EXPECT_EQ(main_window().focus_calls, 1);
  release(app);
}

// A host that handles messages while it makes the window (Windows does) lets
// a hand-over in before the set-up hook's listener exists: its link replaces
// the start-up link, and is relayed once, in its place.
TEST_F(HandOver, AHandOverWhileMainIsMadeIsRelayedInPlaceOfTheStartUpLink) {
  auto app = build({"/opt/bm", "brellowmint://auth/callback?code=c1"});
  ASSERT_TRUE(app);
  host->while_creating = [&app] { on_second_instance(app, {"/opt/bm", "brellowmint://auth/callback?code=c2"}, "/w"); };
  host->run([&] { ASSERT_TRUE(on_setup(app).ok()); });
  host->while_creating = nullptr;
  ASSERT_EQ(host->windows.size(), 1u);
  const std::string target = std::string(context::service_origin()) + "/auth/callback?code=c2";
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{target});
  EXPECT_EQ(main_window().focus_calls, 1);  // the relay's: the hand-over found no window to focus

  // From here on the listener relays; the same link again is a repeat.
  EXPECT_EQ(second_launch({"/opt/bm", "brellowmint://auth/callback?code=c2"}), instance::ClaimKind::HandedOver);
  EXPECT_EQ(second_launch({"/opt/bm", "brellowmint://auth/callback?code=c3"}), instance::ClaimKind::HandedOver);
  EXPECT_EQ(main_window().navigations,
            (std::vector<std::string>{target, std::string(context::service_origin()) + "/auth/callback?code=c3"}));
  release(app);
}

TEST_F(HandOver, SecondLaunchesAreRelayedAndFocusTheWindow) {
  auto app = build({"/opt/bm"});
  ASSERT_TRUE(app);
  EXPECT_FALSE(current_deep_links(app));
  host->run([&] { ASSERT_TRUE(on_setup(app).ok()); });
  ASSERT_EQ(host->windows.size(), 1u);
  const std::string target = std::string(context::service_origin()) + "/auth/callback?code=h1&state=xyz";

  EXPECT_EQ(second_launch({"/opt/bm", "brellowmint://auth/callback?code=h1&state=xyz"}),
            instance::ClaimKind::HandedOver);
  EXPECT_EQ(main_window().navigations, std::vector<std::string>{target});
  EXPECT_EQ(main_window().focus_calls, 2);  // the relay's, then the hand-over's own
  EXPECT_EQ(current_deep_links(app)->at(0).href(), "brellowmint://auth/callback?code=h1&state=xyz");

  // The same link again: a repeat, only the hand-over's focus.
  EXPECT_EQ(second_launch({"/opt/bm", "brellowmint://auth/callback?code=h1&state=xyz"}),
            instance::ClaimKind::HandedOver);
  EXPECT_EQ(main_window().navigations.size(), 1u);
  EXPECT_EQ(main_window().focus_calls, 3);

  // Two arguments, none, or a link that is not UTF-8 (refused at start-up
  // too): no link, the window is focused.
  EXPECT_EQ(second_launch({"/opt/bm", "brellowmint://auth/callback?code=h2", "x"}), instance::ClaimKind::HandedOver);
  EXPECT_EQ(second_launch({"/opt/bm"}), instance::ClaimKind::HandedOver);
  EXPECT_EQ(second_launch({"/opt/bm", "brellowmint://auth/callback?code=h3\xFF"}), instance::ClaimKind::HandedOver);
  EXPECT_EQ(main_window().navigations.size(), 1u);
  EXPECT_EQ(main_window().focus_calls, 6);
  EXPECT_EQ(*last_relayed_target(), target);

  // After the exit event the next launch is a first instance again.
  for (const auto& f : app.facilities().items())
    if (f.on_event) f.on_event(app, framework::RunEvent{framework::RunEventKind::Exit, 0, {}});
  auto next = instance::claim_instance(instance::instance_names("app.links.test"), instance::encode_handoff("/w", {}),
                                       [](instance::Handoff, instance::Done done) { done(); });
  EXPECT_EQ(next.kind, instance::ClaimKind::First);
  release(app);
}

}  // namespace
}  // namespace bm::shell
