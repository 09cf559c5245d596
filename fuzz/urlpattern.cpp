// The URL Pattern constructor and matcher on arbitrary patterns and inputs:
// never crashes, a refused pattern names its fault, test() and exec() agree,
// and the normalized component strings of a pattern make the same pattern
// again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/pattern/urlpattern.hpp"

namespace {

using bm::urlpattern::Init;
using bm::urlpattern::Options;
using bm::urlpattern::UrlPattern;

std::optional<std::string> maybe_string(FuzzedDataProvider& in, std::size_t max) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(max);
}

Init random_init(FuzzedDataProvider& in) {
  Init init;
  for (auto* field : {&init.protocol, &init.username, &init.password, &init.hostname, &init.port, &init.pathname,
                      &init.search, &init.hash})
    *field = maybe_string(in, 24);
  if (in.ConsumeIntegralInRange(0, 3) == 0) init.base_url = in.ConsumeRandomLengthString(48);
  return init;
}

Init components(const UrlPattern& p) {
  Init init;
  init.protocol = p.protocol();
  init.username = p.username();
  init.password = p.password();
  init.hostname = p.hostname();
  init.port = p.port();
  init.pathname = p.pathname();
  init.search = p.search();
  init.hash = p.hash();
  return init;
}

std::string describe(const UrlPattern& p) {
  return p.protocol() + " | " + p.username() + " | " + p.password() + " | " + p.hostname() + " | " + p.port() + " | " +
         p.pathname() + " | " + p.search() + " | " + p.hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Options options;
  options.ignore_case = in.ConsumeBool();
  bm::Result<UrlPattern> pattern = bm::fail("unset");
  if (in.ConsumeBool()) {
    const std::string text = in.ConsumeRandomLengthString(96);
    const std::optional<std::string> base = maybe_string(in, 48);
    pattern = UrlPattern::create(text, base ? &*base : nullptr, options);
  } else {
    pattern = UrlPattern::create(random_init(in), options);
  }
  if (!pattern) {
    if (pattern.message().empty()) std::abort();
    return 0;
  }

  // The dictionary form strips one leading "#" from a hash, "?" from a search
  // and a trailing ":" from a protocol, so such strings do not come back as
  // they were; every other pattern must.
  const bool stripped =
      pattern->hash().starts_with('#') || pattern->search().starts_with('?') || pattern->protocol().ends_with(':');
  auto again = UrlPattern::create(components(*pattern), options);
  if (!stripped && (!again || describe(*again) != describe(*pattern))) {
    std::fprintf(stderr, "components of [%s] make %s\n", describe(*pattern).c_str(),
                 again ? ("[" + describe(*again) + "]").c_str() : again.message().c_str());
    std::abort();
  }

  for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
    if (in.ConsumeBool()) {
      const std::string input = in.ConsumeRandomLengthString(96);
      const std::optional<std::string> base = maybe_string(in, 48);
      const bool hit = pattern->test(input, base ? &*base : nullptr);
      if (hit != pattern->exec(input, base ? &*base : nullptr).has_value()) std::abort();
    } else {
      const Init input = random_init(in);
      auto hit = pattern->test(input);
      auto result = pattern->exec(input);
      if (hit.ok() != result.ok() || (hit.ok() && *hit != result->has_value())) std::abort();
    }
  }
  return 0;
}
