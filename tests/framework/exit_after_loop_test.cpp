// exit and restart once the event loop has ended: no quit reaches a loop any
// more, so the clean-up, the relaunch and the end of the process happen at
// once, with the code asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "framework/app.hpp"
#include "tests/support/fake_host.hpp"

namespace bm {
namespace {

// An application whose loop has ended (its clean-up ran then, once); its
// relaunch says so on standard error, which the death tests read.
framework::ApplicationHandle ended_application() {
  framework::AppBuilder b("key");
  b.host_factory(
      []() -> Result<std::unique_ptr<host::Host>> { return std::unique_ptr<host::Host>(new testing::FakeHost); });
  b.relauncher([](const std::vector<std::string>&) -> Status {
    std::fputs("relaunched\n", stderr);
    return {};
  });
  b.setup([](framework::ApplicationHandle& a) -> Status {
    a.exit(0);
    return {};
  });
  context::AppContext ctx;
  ctx.config.identifier = "app.test";
  auto app = b.build(std::move(ctx));
  EXPECT_TRUE(app.ok()) << app.message();
  EXPECT_TRUE(framework::run_event_loop(*app).ok());
  return *app;
}

TEST(ExitAfterTheLoop, EndsTheProcessWithTheCode) {
  auto app = ended_application();
  EXPECT_EXIT(app.exit(3), ::testing::ExitedWithCode(3), "");
}

TEST(ExitAfterTheLoop, ARestartRelaunchesAndEndsWithZero) {
  auto app = ended_application();
  EXPECT_EXIT(app.restart(), ::testing::ExitedWithCode(0), "relaunched");
}

}  // namespace
}  // namespace bm
