/*
 * Decides what happens each time the page's web process ends, and carries it out. PageRecovery
 * keeps the times of recent reloads and picks reload, notice or nothing. recover_page writes a
 * line through the diagnostic, then reloads or moves to the page built by notice_page_url.
 * page_recovery_hook wraps this in a closure that owns a single PageRecovery, so each call of the
 * hook counts against the same history.
 */
#include "src/shell/page_recovery.hpp"

#include <cstdio>
#include <string_view>

#include "platform/encoding/base64.hpp"

namespace bm::shell {

namespace {

constexpr std::string_view kDataScheme = "data:";

// Escapes the five characters that are special in HTML text and quoted attributes, so the page
// address can sit inside the link's href.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

Recovery PageRecovery::decide(const std::string& current_url, Clock::time_point now) {
  // The shell loads no other data: page, and a page's own data: document
  // is not worth a reload either.
  if (current_url.compare(0, kDataScheme.size(), kDataScheme) == 0) return Recovery::Nothing;
  while (!reloads_.empty() && now - reloads_.front() >= kReloadSpan) reloads_.pop_front();
  // With 3 reloads per 60 s span: ends at 0, 10 and 20 s are reloaded, and one at 30 s finds three
  // times kept and gives the notice. An end at 65 s would first drop the 0 s entry and be
  // reloaded.
  if (reloads_.size() >= kReloadsPerSpan) return Recovery::Notice;
  // Only reloads are recorded; choosing the notice adds nothing to the history.
  reloads_.push_back(now);
  return Recovery::Reload;
}

std::string notice_page_url(const std::string& page) {
  // Opaque: the window itself is see-through where a page paints nothing.
  const std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brellowmint</title><style>"
      "html{background:#fff;color:#222;font:16px/1.5 system-ui,sans-serif}"
      "body{max-width:36em;margin:20vh auto;padding:0 2em}</style></head><body>"
      "<h1>The page stopped</h1>"
      "<p>Brellowmint's page ended unexpectedly several times in a row, so it is not loaded again.</p>"
      "<p><a href=\"" +
      html_escaped(page) +
      "\">Try again</a>, or close this window (Alt+F4) and open Brellowmint again.</p>"
      "</body></html>";
  // Base64 keeps characters of the HTML such as # or % from ending or changing the data: address.
  return "data:text/html;charset=utf-8;base64," + encoding::encode_base64(html);
}

void recover_page(PageRecovery& recovery, host::Window& window, const std::string& reason,
                  PageRecovery::Clock::time_point now, const Diagnostic& diagnostic) {
  const std::string page = window.url();
  const std::string ended = "the page's web process ended (" + reason + ")";
  switch (recovery.decide(page, now)) {
    case Recovery::Reload:
      diagnostic(ended + ": loading " + page + " again");
      window.reload();
      break;
    case Recovery::Notice:
      // The three reloads plus this end give the count of four in the line.
      diagnostic(ended + " " + std::to_string(kReloadsPerSpan + 1) + " times within " +
                 std::to_string(kReloadSpan.count()) + " s: not loading it again; the window says so");
      (void)window.navigate(notice_page_url(page));  // the hook runs on the main thread, where it cannot fail
      break;
    case Recovery::Nothing: diagnostic(ended + " while the window showed its notice"); break;
  }
}

std::function<void(const std::string& reason)> page_recovery_hook(
    std::function<std::shared_ptr<host::Window>()> find_window) {
  // Made once per hook and shared by its closure, so successive ends are weighed against one
  // history.
  auto recovery = std::make_shared<PageRecovery>();
  return [recovery, find_window = std::move(find_window)](const std::string& reason) {
    auto window = find_window();
    if (!window) return;
    recover_page(*recovery, *window, reason, PageRecovery::Clock::now(), [](const std::string& line) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    });
  };
}

}  // namespace bm::shell
