// The desktop shell: process start-up, the set-up hook and the window `main`.
#pragma once

#include <functional>
#include <string_view>

#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "platform/host/host.hpp"
#include "platform/url/url.hpp"

namespace bm::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/149.0.0.0 Safari/537.36 Edg/149.0.0.0 BrellowmintDesktop/1.0";
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kContextThreadName = "generated kelvo context creation";

// Builds the context on the context thread; a failure there ends the process
// with status 101.
context::AppContext build_context_on_thread(const context::BuiltinValues& values);

// Assembles and runs the application; never returns. `extend` may add to the
// builder after the program's own facilities (test builds of the program).
[[noreturn]] void run(const std::function<void(framework::AppBuilder&)>& extend = {});

// The set-up hook: opens the window `main` and starts relaying links.
Status on_setup(framework::ApplicationHandle& app);

// The page origin text: BM_APP_URL when set, else the service origin's root.
std::string page_origin_text();

// The settings of the window `main` on `page`.
host::WindowSpec main_window_spec(const framework::ApplicationHandle& app, const url::Url& page);

// Ends the process after a fatal start-up failure.
[[noreturn]] void fatal(std::string_view message, int status = 101);

}  // namespace bm::shell
