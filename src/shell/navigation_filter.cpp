// Keeps the service's pages and local development pages in the window and
// hands every other web address to the default browser.
#include "context/app_context.hpp"
#include "platform/opener/opener.hpp"
#include "src/shell/links.hpp"

namespace bm::shell {

namespace {

const std::string& service_host() {
  static const std::string host = [] {
    auto origin = url::Url::parse(context::service_origin());
    return origin ? origin->hostname() : std::string();
  }();
  return host;
}

}  // namespace

std::vector<std::string> window_hosts(std::string_view service_host) {
  std::vector<std::string> hosts{"localhost"};
  if (!service_host.empty()) {
    hosts.emplace_back(service_host);
    hosts.push_back("www." + std::string(service_host));
  }
  return hosts;
}

std::vector<std::string> window_hosts() { return window_hosts(service_host()); }

bool filter_navigation(const url::Url& target, std::string_view service_host, const SystemOpen& open) {
  const std::string_view scheme = target.scheme();
  if (scheme != "http" && scheme != "https") return true;
  // The parser has lower-cased the host and written it in ASCII; port and
  // everything else do not matter.
  const std::string host = target.hostname();
  for (const auto& kept : window_hosts(service_host))
    if (host == kept) return true;
  if (open) (void)open(target.href());  // a missing handler changes nothing: the window stays
  return false;
}

bool filter_navigation(const framework::ApplicationHandle&, const url::Url& target) {
  return filter_navigation(target, service_host(),
                           [](const std::string& href) { return opener::open_with_system_handler(href); });
}

}  // namespace bm::shell
