// The host's thread rule as the debug builds check it: a main-thread-only call
// made from any other thread ends the process, naming the call. The fake host
// checks as the real ones do, so a test that breaks the rule fails there.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/support/fake_host.hpp"

namespace bm {
namespace {

using testing::FakeHost;
using testing::FakeWindow;

struct MainThreadCall {
  const char* name;
  std::function<void(FakeHost&, host::Window&)> call;
};

const MainThreadCall kMainThreadCalls[] = {
    {"create_window", [](FakeHost& h, host::Window&) { (void)h.create_window({}); }},
    {"run", [](FakeHost& h, host::Window&) { h.run([] {}); }},
    {"monitors", [](FakeHost& h, host::Window&) { h.monitors(); }},
    {"primary_monitor", [](FakeHost& h, host::Window&) { h.primary_monitor(); }},
    {"cursor_position", [](FakeHost& h, host::Window&) { (void)h.cursor_position(); }},
    {"geometry", [](FakeHost&, host::Window& w) { w.geometry(); }},
    {"client_size", [](FakeHost&, host::Window& w) { w.client_size(); }},
    {"state", [](FakeHost&, host::Window& w) { w.state(host::WindowState::Focused); }},
    {"set_maximized", [](FakeHost&, host::Window& w) { w.set_maximized(true); }},
    {"dark_theme", [](FakeHost&, host::Window& w) { w.dark_theme(); }},
    {"current_monitor", [](FakeHost&, host::Window& w) { w.current_monitor(); }},
    {"set_menu", [](FakeHost&, host::Window& w) { w.set_menu(std::nullopt); }},
    {"popup_menu", [](FakeHost&, host::Window& w) { w.popup_menu({}, std::nullopt); }},
};

TEST(ThreadRuleDeathTest, AMainThreadCallFromAnotherThreadEndsTheProcessWithItsName) {
#ifdef NDEBUG
  GTEST_SKIP() << "builds without assertions do not check the thread rule";
#endif
  FakeHost host;
  auto window = host.create_window({});
  ASSERT_TRUE(window.ok());
  for (const auto& c : kMainThreadCalls) {
    SCOPED_TRACE(c.name);
    c.call(host, **window);  // the main thread may
    EXPECT_DEATH(std::thread([&] { c.call(host, **window); }).join(),
                 std::string(c.name) + ": main thread only, called from another thread");
  }
}

}  // namespace
}  // namespace bm
