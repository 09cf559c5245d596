// The window `main` after its page's web process has ended.
#include <gtest/gtest.h>

#include "platform/encoding/base64.hpp"
#include "src/shell/page_recovery.hpp"
#include "src/shell/shell.hpp"
#include "tests/support/fake_app.hpp"

namespace bm {
namespace {

using shell::PageRecovery;
using shell::Recovery;
using std::chrono::seconds;

// A page URL containing & and double quotes, so the notice's link back must escape both.
constexpr const char* kPage = "https://brellowmint.com/projects/7?tab=a&b=\"c\"";

// A reload counts for 60 seconds. Ends at 0, 10 and 20 reload; at 30 three reloads are within the
// span, so Notice. At 59 the reload at 0 still counts; at 60 it no longer does. At 80 the reloads
// at 10 and 20 are both 60 s or more old, so Reload. A data: URL, as the notice is, gives Nothing.
TEST(PageRecovery, ReloadsABoundedNumberOfTimesWithinTheSpan) {
  const PageRecovery::Clock::time_point t0;
  struct Case {
    int at;  // seconds
    const char* url;
    Recovery expected;
  };
  const Case cases[] = {
      {0, kPage, Recovery::Reload},
      {10, kPage, Recovery::Reload},
      {20, kPage, Recovery::Reload},
      {30, kPage, Recovery::Notice},  // a fourth end within a minute
      {31, "data:text/html;base64,AA==", Recovery::Nothing},
      {59, kPage, Recovery::Notice},  // brought back by hand, the first reload still counts
      {60, kPage, Recovery::Reload},  // it no longer does
      {61, kPage, Recovery::Notice},
      {80, kPage, Recovery::Reload},
  };
  // One recovery serves all cases, because each decision depends on the earlier ones.
  PageRecovery recovery;
  for (const auto& c : cases)
    EXPECT_EQ(recovery.decide(c.url, t0 + seconds(c.at)), c.expected) << "at " << c.at << " s";
}

// A Reload reloads the window and logs the reason with the URL. A Notice navigates to
// notice_page_url and logs the count and the span. An end while the notice is shown loads nothing.
TEST(PageRecovery, SaysWhyReloadsThenShowsTheNotice) {
  host::WindowSpec spec;
  spec.label = "main";
  spec.url = kPage;
  testing::FakeWindow window(std::move(spec));
  PageRecovery recovery;
  std::vector<std::string> lines;
  auto log = [&lines](const std::string& line) { lines.push_back(line); };
  const PageRecovery::Clock::time_point t0;
  // Three ends one second apart, all within the span: three reloads and no navigation.
  for (int i = 0; i < 3; ++i) shell::recover_page(recovery, window, "it crashed", t0 + seconds(i), log);
  EXPECT_EQ(window.reload_calls, 3);
  EXPECT_TRUE(window.navigations.empty());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string("the page's web process ended (it crashed): loading ") + kPage + " again");

  shell::recover_page(recovery, window, "it exceeded its memory limit", t0 + seconds(3), log);
  EXPECT_EQ(window.reload_calls, 3);
  ASSERT_EQ(window.navigations.size(), 1u);
  EXPECT_EQ(window.navigations[0], shell::notice_page_url(kPage));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3],
            "the page's web process ended (it exceeded its memory limit) 4 times within 60 s: not loading it again; "
            "the window says so");

  // The notice's own process: nothing more is loaded.
  shell::recover_page(recovery, window, "it crashed", t0 + seconds(4), log);
  EXPECT_EQ(window.reload_calls, 3);
  EXPECT_EQ(window.navigations.size(), 1u);
  EXPECT_EQ(lines.back(), "the page's web process ended (it crashed) while the window showed its notice");
}

// The notice is base64 HTML in a data URL, and its link back HTML-escapes & as &amp; and the
// quotes as &quot;.
TEST(PageRecovery, NoticeLinksBackToThePageEscaped) {
  const std::string url = shell::notice_page_url(kPage);
  const std::string prefix = "data:text/html;charset=utf-8;base64,";
  ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0);
  auto html = encoding::decode_base64(url.substr(prefix.size()));
  ASSERT_TRUE(html.ok());
  EXPECT_NE(html->find("<h1>The page stopped</h1>"), std::string::npos);
  EXPECT_NE(html->find("<a href=\"https://brellowmint.com/projects/7?tab=a&amp;b=&quot;c&quot;\">Try again</a>"),
            std::string::npos)
      << *html;
}

// The main window's spec wires on_web_process_ended to page recovery, so one call made directly
// reloads the page once.
TEST(PageRecovery, TheMainWindowReloadsItsPage) {
  testing::FakeApp fake;
  auto page = url::Url::parse("http://localhost:3000/");
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(fake.app.create_window(shell::main_window_spec(fake.app, *page)).ok());
  ASSERT_EQ(fake.host->windows.size(), 1u);
  auto& window = *fake.host->windows[0];
  ASSERT_TRUE(static_cast<bool>(window.spec.on_web_process_ended));
  window.spec.on_web_process_ended("it crashed");
  EXPECT_EQ(window.reload_calls, 1);
}

}  // namespace
}  // namespace bm
