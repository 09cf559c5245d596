#include "platform/log/log.hpp"
#include "src/shell/links.hpp"
#include "src/shell/page_recovery.hpp"
#include "src/shell/shell.hpp"

namespace bm::shell {

host::WindowSpec main_window_spec(const framework::ApplicationHandle& app, const url::Url& page) {
  host::WindowSpec spec;
  spec.label = std::string(kMainLabel);
  spec.url = page.href();
  spec.title = "Brellowmint";
  spec.width = 1440;
  spec.height = 900;
  spec.min_size = {{1180, 720}};
  spec.resizable = true;
  spec.decorations = false;
  spec.transparent = true;
  spec.shadow = true;
  spec.drag_drop = false;
  spec.user_agent = std::string(kUserAgent);
  // The profile lives in the local data folder under the identifier; when that
  // folder is unknown the engine's default applies.
  if (auto base = app.host().local_data_dir()) spec.data_dir = *base / app.config().identifier;

  // The engine stops the top document's way to any other web host before a
  // request leaves; the filter still decides where such an address goes.
  spec.top_level_hosts = window_hosts();
  // The window's handlers hold the application weakly: the application holds
  // the window, and a strong handle here would keep both alive for ever.
  std::weak_ptr<framework::AppState> weak = app.raw();
  spec.on_navigation = [weak](const host::NavigationRequest& request) {
    // The filter judges the window's own document; what a page embeds in its
    // frames (a payment form, a video) loads there.
    if (!request.main_frame && !request.new_window) return true;
    auto target = url::Url::parse(request.url);
    if (!target) return true;  // only a parsed address is the filter's to judge
    framework::ApplicationHandle handle(weak.lock());
    return handle && filter_navigation(handle, *target);
  };
  spec.on_web_process_ended = page_recovery_hook([weak]() -> std::shared_ptr<host::Window> {
    framework::ApplicationHandle handle(weak.lock());
    return handle ? handle.get_window(kMainLabel) : nullptr;
  });
  return spec;
}

}  // namespace bm::shell
