#include "context/app_context.hpp"
#include "platform/os/os.hpp"
#include "src/bridge/events/event_bus.hpp"
#include "src/shell/links.hpp"
#include "src/shell/shell.hpp"

namespace bm::shell {

std::string page_origin_text() {
  if (auto value = os::env_text("BM_APP_URL")) return *value;
  return std::string(context::service_origin()) + "/";
}

Status on_setup(framework::ApplicationHandle& app) {
  // Read before the window exists, relayed after it: the relay navigates `main`.
  std::optional<DeepLinkList> startup_links = current_deep_links(app);

  framework::ApplicationHandle handle = app;
  std::string origin_text = page_origin_text();
  auto page = url::Url::parse(origin_text);
  if (!page) fatal("failed to parse the page origin `" + origin_text + "`: " + page.message());
  // The window shows this address as its page: anything else (a local file,
  // our own links, a script) would give a dead window or run as the page.
  if (page->scheme() != "http" && page->scheme() != "https")
    fatal("the page origin is not an http or https address: " + origin_text);

  auto window = handle.create_window(main_window_spec(handle, *page));
  if (!window) return window.error();

  if (startup_links)
    for (const auto& link : *startup_links) relay_auth_callback(handle, link);

  bridge::listen_in_shell(handle, "deep-link://new-url", bridge::EmitTarget::app(),
                          [handle](bridge::EventId, const std::string& payload) { on_new_url(handle, payload); });
  return {};
}

}  // namespace bm::shell
