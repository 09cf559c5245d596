// Parse cost of a few typical URLs.
#include <benchmark/benchmark.h>

#include "platform/url/url.hpp"

namespace {

void parse_bench(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    auto url = bm::url::Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
}

BENCHMARK_CAPTURE(parse_bench, https_path_query,
                  "https://www.example.com/storage/v1/object/public/latest.json?a=1&b=two#frag");
// The literal is split after the escape bytes because a hex escape in C++ runs on through any hex
// digit, so "\xBCcher" would swallow the following 'c'; the adjacent literals join into one UTF-8
// string.
BENCHMARK_CAPTURE(parse_bench, idna_host,
                  "https://b\xC3\xBC"
                  "cher.example/pfad?x=\xC3\xA4");
BENCHMARK_CAPTURE(parse_bench, ipv6_host, "http://[2001:db8:0:0:1:0:0:1]:8080/index.html");
BENCHMARK_CAPTURE(parse_bench, custom_scheme, "brellowmint://auth/callback?code=abc&state=xyz");

// Only the relative resolution is timed: the base is parsed once outside the loop, and
// `base.value()` relies on that parse succeeding.
void relative_bench(benchmark::State& state) {
  auto base = bm::url::Url::parse("https://example.com/a/b/c?q");
  for (auto _ : state) {
    // The relative input climbs out of the base path with "..", drops the "." segment, and brings
    // its own query and fragment, so the resolution works through several steps.
    auto url = bm::url::Url::parse("../d/./e?x#y", &base.value());
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(relative_bench);

}  // namespace
