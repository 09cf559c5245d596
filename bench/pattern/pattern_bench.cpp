// The access check tests a caller URL against each remote grant pattern on
// every bridge call, and a window label against a glob.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "context/patterns/remote_pattern.hpp"
#include "platform/pattern/glob.hpp"

namespace {

template <class T>
T must(bm::Result<T> r) {
  if (!r) std::abort();
  return std::move(*r);
}

const bm::urlpattern::UrlPattern& service_pattern() {
  static const auto origin = must(bm::context::compile_remote_pattern("https://brellowmint.com/*"));
  return *std::get<bm::context::RemoteOrigin>(origin).url_pattern;
}

void BM_CompileRemotePattern(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bm::context::compile_remote_pattern("https://brellowmint.com/*"));
}
BENCHMARK(BM_CompileRemotePattern);

// A parsed caller URL, as the dispatch holds it: hit (document URL with
// path, query and fragment) and miss (another host, failing at the host).
void BM_RemotePatternTestUrl(benchmark::State& state) {
  const auto& pattern = service_pattern();
  const auto url = must(bm::url::Url::parse(state.range(0) != 0 ? "https://brellowmint.com/app/board?id=7#top"
                                                                : "https://evil.example/app/board?id=7#top"));
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(url));
}
BENCHMARK(BM_RemotePatternTestUrl)->Arg(1)->Arg(0);

// The same from a string, URL parsing included.
void BM_RemotePatternTestString(benchmark::State& state) {
  const auto& pattern = service_pattern();
  const std::string text = "https://brellowmint.com/app/board?id=7#top";
  for (auto _ : state) benchmark::DoNotOptimize(pattern.test(text));
}
BENCHMARK(BM_RemotePatternTestString);

void BM_GlobMatchLabel(benchmark::State& state) {
  const auto glob = must(bm::glob::Pattern::compile("main"));
  for (auto _ : state) benchmark::DoNotOptimize(glob.matches("main"));
}
BENCHMARK(BM_GlobMatchLabel);

// The backtracking worst case: time grows with text x pattern, not
// exponentially.
void BM_GlobMatchManyStars(benchmark::State& state) {
  std::string pattern;
  for (int i = 0; i < 10; ++i) pattern += "*a";
  pattern += "*b";
  const auto glob = must(bm::glob::Pattern::compile(pattern));
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob.matches(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GlobMatchManyStars)->Range(64, 4096)->Complexity(benchmark::oN);

}  // namespace
