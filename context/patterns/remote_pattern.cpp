/*
 * Turns a remote-origin pattern string into a compiled URL pattern held by a Remote
 * `AccessOrigin`.
 */
#include "context/patterns/remote_pattern.hpp"

#include <memory>
#include <string>

#include "platform/pattern/urlpattern.hpp"

namespace bm::context {

Result<AccessOrigin> compile_remote_pattern(std::string_view pattern) {
  auto parsed = urlpattern::parse_constructor_string(pattern);
  if (!parsed) return fail("invalid remote URL pattern \"" + std::string(pattern) + "\": " + parsed.message());
  urlpattern::Init init = std::move(*parsed);
  if (!init.protocol) return fail("invalid remote URL pattern \"" + std::string(pattern) + "\": it names no scheme");
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  // Absent user name and password stay wildcards; default ports are dropped
  // by the compilation itself.
  auto compiled = urlpattern::UrlPattern::create(init, urlpattern::Options{});
  if (!compiled) return fail("invalid remote URL pattern \"" + std::string(pattern) + "\": " + compiled.message());
  // The compiled matcher is const and shared, so copies of the origin share one instance; the
  // source text is kept for reporting.
  return AccessOrigin(
      RemoteOrigin{std::string(pattern), std::make_shared<const urlpattern::UrlPattern>(std::move(*compiled))});
}

}  // namespace bm::context
