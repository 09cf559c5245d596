// The sign-in relay: a "brellowmint://auth/callback?..." link becomes a
// navigation of the window `main` to the service's callback page.
#include "context/app_context.hpp"
#include "platform/log/log.hpp"
#include "src/shell/links.hpp"
#include "src/shell/shell.hpp"

namespace bm::shell {

namespace {

std::mutex g_last_mu;
std::optional<std::string> g_last_target;  // never cleared

// Records are only made when the facade admits their level.
bool admits(log::Level level) { return log::max_level() >= static_cast<int>(level); }

}  // namespace

std::optional<std::string> sign_in_target(const url::Url& link, std::string_view service_origin) {
  const std::string& href = link.href();
  if (href.compare(0, kSignInPrefix.size(), kSignInPrefix) != 0) return std::nullopt;
  std::string target(service_origin);
  target += "/auth/callback";
  if (std::string query = link.query(); !query.empty()) target += "?" + query;
  return target;
}

std::optional<std::string> last_relayed_target() {
  std::lock_guard lock(g_last_mu);
  return g_last_target;
}

std::optional<DeepLinkList> parse_new_url_payload(const std::string& payload) {
  const auto value = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  DeepLinkList links;
  for (const auto& element : value) {
    if (!element.is_string()) return std::nullopt;
    auto link = url::Url::parse(element.get_ref<const std::string&>());
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

void on_new_url(const framework::ApplicationHandle& app, const std::string& payload) {
  auto links = parse_new_url_payload(payload);
  if (!links) return;
  for (const auto& link : *links) relay_auth_callback(app, link);
}

void relay_auth_callback(const RelayContext& context, const url::Url& link) {
  auto target = sign_in_target(link, context.service_origin);
  if (!target) return;
  {
    // Compare and store are one step: of two relays of one target, one navigates.
    std::lock_guard lock(g_last_mu);
    if (g_last_target == *target) {
      if (admits(log::Level::Info))
        log::info(kLinksLogTarget, "deep link OAuth déjà relayé (même code), navigation ignorée: " + *target);
      return;
    }
    // Stored whatever follows: the same link later is a repeat.
    g_last_target = *target;
  }
  auto window = context.find_main ? context.find_main() : nullptr;
  if (!window) {
    // Nothing makes `main` again once it is gone, and the set-up hook relays
    // the current links itself once it has made it: nothing to wait for.
    log::warning(kLinksLogTarget, "deep link reçu mais la fenêtre 'main' n'existe pas encore");
    return;
  }
  auto parsed = url::Url::parse(*target);
  if (!parsed) {
    if (admits(log::Level::Error))
      log::error(kLinksLogTarget, "URL de callback OAuth invalide construite depuis le deep link: " + parsed.message());
    return;
  }
  // Both are the window's requests to the main thread when made from another
  // (a page's emit relays on a worker); focus leaves a hidden or minimised
  // window alone.
  if (Status navigated = window->navigate(parsed->href()); !navigated && admits(log::Level::Error))
    log::error(kLinksLogTarget, "échec du rechargement de la WebView sur le callback OAuth: " + navigated.message());
  window->focus();
}

void relay_auth_callback(const framework::ApplicationHandle& app, const url::Url& link) {
  relay_auth_callback(RelayContext{context::service_origin(), [&app] { return app.get_window(kMainLabel); }}, link);
}

}  // namespace bm::shell
