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

  // Making the window handles messages on Windows, so a hand-over may have
  // replaced the start-up links meanwhile and announced its own to nobody.
  // The links are read once `main` exists, and the listener follows before
  // anything handles a message again: each link reaches the relay once, by
  // one road or the other, and the latest last. The relay comes after both,
  // so that no hand-over it might let in goes unheard.
  std::optional<DeepLinkList> links = current_deep_links(handle);
  bridge::listen_in_shell(handle, kNewUrlEvent, bridge::EmitTarget::app(),
                          [handle](bridge::EventId, const std::string& payload) { on_new_url(handle, payload); });
  if (links)
    for (const auto& link : *links) relay_auth_callback(handle, link);
  return {};
}

}  // namespace bm::shell
