// What the window `main` does when its page's web process ends: it loads the
// page again, a bounded number of times, then shows a notice in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/host.hpp"

namespace bm::shell {

// A page whose process ends this often within the span is not loaded again:
// an engine that keeps failing on it would otherwise reload it for ever.
inline constexpr std::size_t kReloadsPerSpan = 3;
inline constexpr std::chrono::seconds kReloadSpan{60};

enum class Recovery { Reload, Notice, Nothing };

// The reloads made so far, within the span.
class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  // What to do for the page at `current_url` whose process ended at `now`.
  // The notice itself is never loaded again: its own process ending leaves
  // nothing to repeat.
  Recovery decide(const std::string& current_url, Clock::time_point now);

 private:
  std::deque<Clock::time_point> reloads_;
};

// The notice, a self-contained page as a data: address; its link leads back
// to `page`.
std::string notice_page_url(const std::string& page);

// Writes one diagnostic line.
using Diagnostic = std::function<void(const std::string& line)>;

// Says why and reloads `window`'s page, or shows the notice.
void recover_page(PageRecovery& recovery, host::Window& window, const std::string& reason,
                  PageRecovery::Clock::time_point now, const Diagnostic& diagnostic);

// The window's hook: `find_window` gives it the window (null once it is
// gone); the lines go to standard error.
std::function<void(const std::string& reason)> page_recovery_hook(
    std::function<std::shared_ptr<host::Window>()> find_window);

}  // namespace bm::shell
