// The window `main` as the set-up hook asks for it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "context/app_context.hpp"
#include "tests/support/fake_host.hpp"
#include "src/shell/shell.hpp"

namespace bm {
namespace {

// Builds an application on FakeHost, with a context from build_app_context(nullptr), then checks
// the window spec that main_window_spec derives for a page at a local address.
TEST(MainWindow, SettingsTable) {
  framework::AppBuilder b("key");
  b.host_factory(
      []() -> Result<std::unique_ptr<host::Host>> { return std::unique_ptr<host::Host>(new testing::FakeHost); });
  auto ctx = context::build_app_context(nullptr);
  ASSERT_TRUE(ctx.ok());
  auto app = b.build(std::move(*ctx));
  ASSERT_TRUE(app.ok());
  auto page = url::Url::parse("http://localhost:3000/");
  ASSERT_TRUE(page.ok());
  auto spec = shell::main_window_spec(*app, *page);
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.url, "http://localhost:3000/");
  EXPECT_EQ(spec.title, "Brellowmint");
  EXPECT_EQ(std::make_pair(spec.width, spec.height), std::make_pair(1440.0, 900.0));
  EXPECT_EQ(spec.min_size, std::make_optional(std::make_pair(1180.0, 720.0)));
  EXPECT_FALSE(spec.max_size.has_value());
  EXPECT_TRUE(spec.resizable);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.transparent);
  EXPECT_TRUE(spec.shadow);
  EXPECT_FALSE(spec.drag_drop);
  EXPECT_TRUE(spec.visible);
  EXPECT_TRUE(spec.focused);
  EXPECT_EQ(spec.user_agent.size(), 148u);
  EXPECT_TRUE(spec.user_agent.ends_with("BrellowmintDesktop/1.0"));
  // The expected folder is FakeHost's default data_dir, "/tmp/fake-data", with one more folder
  // under it.
  EXPECT_EQ(spec.data_dir, std::filesystem::path("/tmp/fake-data/app.brellowmint.desktop"));
  EXPECT_TRUE(static_cast<bool>(spec.on_navigation));
  // The handler accepts a navigation whose address does not parse as a URL, given these two flags.
  EXPECT_TRUE(spec.on_navigation({"not a url", true, false}));
}

// The test changes the process environment, so it unsets BM_APP_URL at the end to leave later
// tests an unset variable.
TEST(MainWindow, PageOriginComesFromTheEnvironmentOrTheServiceOrigin) {
  ::unsetenv("BM_APP_URL");
  EXPECT_EQ(shell::page_origin_text(), std::string(context::service_origin()) + "/");
  ::setenv("BM_APP_URL", "http://localhost:3000/", 1);
  EXPECT_EQ(shell::page_origin_text(), "http://localhost:3000/");
  ::setenv("BM_APP_URL", "", 1);
  // A variable that is set but empty is returned as it is; it does not fall back to the service
  // origin.
  EXPECT_EQ(shell::page_origin_text(), "");
  ::setenv("BM_APP_URL", "http://localhost/\xed\xa0\x80", 1);  // an encoded lone surrogate
  // These bytes are refused and give the service origin, as an unset variable does, unlike the
  // empty value above.
  EXPECT_EQ(shell::page_origin_text(), std::string(context::service_origin()) + "/");
  ::unsetenv("BM_APP_URL");
}

}  // namespace
}  // namespace bm
