// The URL parser and setters on arbitrary text: a parsed URL's serialization
// parses again to the same URL, and no setter, whether it accepts its value
// or not, leaves a URL whose serialization fails to parse or parses to
// another URL.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/url/url.hpp"

namespace {

using bm::url::Url;

// Aborts unless the URL's href parses, with no base, to a URL with the same href. The argument
// after names the step that produced the URL in the report.
void check_reparses(const Url& url, const char* after) {
  auto again = Url::parse(url.href());
  if (!again) {
    std::fprintf(stderr, "%s: \"%s\" does not parse: %s\n", after, url.href().c_str(), again.message().c_str());
    std::abort();
  }
  if (again->href() != url.href()) {
    std::fprintf(stderr, "%s: \"%s\" parses to \"%s\"\n", after, url.href().c_str(), again->href().c_str());
    std::abort();
  }
}

// Maps a fuzzed index to one setter, and any index above 8 goes to set_hash. The order must match
// kSetterNames, which names the setter in reports.
bool apply_setter(Url& url, int which, std::string_view value) {
  switch (which) {
    case 0: return url.set_href(value);
    case 1: return url.set_protocol(value);
    case 2: return url.set_username(value);
    case 3: return url.set_password(value);
    case 4: return url.set_host(value);
    case 5: return url.set_hostname(value);
    case 6: return url.set_port(value);
    case 7: return url.set_pathname(value);
    case 8: return url.set_search(value);
    default: return url.set_hash(value);
  }
}

const char* const kSetterNames[] = {"href",     "protocol", "username", "password", "host",
                                    "hostname", "port",     "pathname", "search",   "hash"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool with_base = in.ConsumeBool();
  const std::string base_text = with_base ? in.ConsumeRandomLengthString(64) : std::string();
  const std::string input = in.ConsumeRandomLengthString(128);

  // With no base text, the base is a failed result, so the input parses with a null base. A base
  // that does parse is checked on its own first.
  bm::Result<Url> base = with_base ? Url::parse(base_text) : bm::Result<Url>(bm::fail("no base"));
  if (base) check_reparses(*base, "parse of the base");
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) {
    if (url.message().empty()) std::abort();  // a failure names its cause
    return 0;
  }
  check_reparses(*url, "parse");

  // Setters are applied one after another to the same URL until the data runs out, so each setter
  // acts on whatever the earlier ones left.
  while (in.remaining_bytes() > 0) {
    // The range 0 to 9 gives exactly one index for each of the ten setter names.
    const int which = in.ConsumeIntegralInRange(0, 9);
    const std::string value = in.ConsumeRandomLengthString(32);
    const std::string before = url->href();
    const bool accepted = apply_setter(*url, which, value);
    // A refused setter must leave the href as it was. An accepted one may change it, but in either
    // case the result must reparse to itself.
    if (!accepted && url->href() != before) {
      std::fprintf(stderr, "refused %s setter changed \"%s\" to \"%s\"\n", kSetterNames[which], before.c_str(),
                   url->href().c_str());
      std::abort();
    }
    check_reparses(*url, kSetterNames[which]);
  }
  return 0;
}
