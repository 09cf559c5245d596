#include "platform/http/http.hpp"
#include "platform/os/os.hpp"

namespace bm::http {
namespace {
// The upper-case name first, then the lower-case one. HTTP_PROXY is read
// too, though a CGI request could set it from a header: this program is
// never run as a CGI script.
std::optional<std::string> either_case(std::string_view upper) {
  std::string name(upper);
  for (int pass = 0; pass < 2; ++pass) {
    if (auto v = os::env_text(name.c_str()); v && !v->empty()) return v;
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::nullopt;
}
}  // namespace

EnvironmentProxies environment_proxies(std::string_view scheme) {
  EnvironmentProxies out;
  if (scheme == "http") out.proxy = either_case("HTTP_PROXY");
  else if (scheme == "https") out.proxy = either_case("HTTPS_PROXY");
  if (!out.proxy) out.proxy = either_case("ALL_PROXY");
  if (out.proxy) out.no_proxy = either_case("NO_PROXY");
  return out;
}

}  // namespace bm::http
