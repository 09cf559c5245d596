// check_access on the program's tables: one admitted and one refused key,
// from the local origin and from the service's page.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "context/acl/access_authority.hpp"
#include "context/app_context.hpp"

namespace bm::context {
namespace {

// Builds the authority as the program does, from the plugin ACLs and the access tables made from
// them. The tables are built before `acls` is moved into the authority. A failed table build
// aborts the process, so no benchmark runs without an authority.
std::shared_ptr<AccessAuthority> program_authority() {
  PluginAcls acls = build_plugin_acls();
  auto tables = build_access_tables(acls);
  if (!tables) std::abort();
  return new_access_authority(std::move(acls), std::move(*tables));
}

// Each call parses a remote origin on the service's page, with a path, a query and a fragment. An
// unparsable URL aborts.
CallerOrigin service_page() {
  auto url = url::Url::parse(std::string(BM_SERVICE_ORIGIN) + "/app/board?id=42#top");
  if (!url) std::abort();
  return CallerOrigin::remote(std::move(*url));
}

void run(benchmark::State& state, const char* key, const CallerOrigin& origin, bool expect) {
  // Built on the first call and shared by every benchmark that goes through `run`, so building it
  // stays out of the timed loop.
  static const std::shared_ptr<AccessAuthority> authority = program_authority();
  for (auto _ : state) {
    auto grants = authority->check_access(key, "main", "main", origin);
    // Checks every answer, so a run that takes the wrong path (an admission where a refusal was
    // expected, or the reverse) is reported as an error.
    if (grants.has_value() != expect) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(grants);
  }
}

void BM_CheckAccess_Admitted_Local(benchmark::State& state) {
  run(state, "plugin:window|start_dragging", CallerOrigin::local(), true);
}
void BM_CheckAccess_Admitted_ServicePage(benchmark::State& state) {
  // `service_page()` runs once, before the loop, so every iteration checks the same origin object.
  run(state, "plugin:window|start_dragging", service_page(), true);
}
// Each call from another URL, so every pattern is tested afresh.
void BM_CheckAccess_Admitted_ServicePage_NewUrl(benchmark::State& state) {
  static const std::shared_ptr<AccessAuthority> authority = program_authority();
  auto root = url::Url::parse(std::string(BM_SERVICE_ORIGIN) + "/");
  if (!root) std::abort();
  // Two different URLs on the service's origin: the page with a query and a fragment, and the bare
  // root.
  const CallerOrigin pages[] = {service_page(), CallerOrigin::remote(std::move(*root))};
  std::size_t i = 0;
  for (auto _ : state) {
    // `i++ & 1` gives 0, 1, 0, 1, ..., so two calls in a row never share a URL.
    auto grants = authority->check_access("plugin:window|start_dragging", "main", "main", pages[i++ & 1]);
    if (!grants) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(grants);
  }
}
void BM_CheckAccess_RefusedKey_ServicePage(benchmark::State& state) {
  run(state, "plugin:window|set_title", service_page(), false);
}
// An origin outside the program's rules: the same key that is admitted locally and on the
// service's page must be refused here.
void BM_CheckAccess_RefusedOrigin(benchmark::State& state) {
  auto url = url::Url::parse("https://elsewhere.example/");
  if (!url) std::abort();
  run(state, "plugin:window|start_dragging", CallerOrigin::remote(std::move(*url)), false);
}

void BM_BuildAccessAuthority(benchmark::State& state) {
  // No static here: each iteration builds a new authority, which is the figure this benchmark
  // reports.
  for (auto _ : state) benchmark::DoNotOptimize(program_authority());
}

BENCHMARK(BM_CheckAccess_Admitted_Local);
BENCHMARK(BM_CheckAccess_Admitted_ServicePage);
BENCHMARK(BM_CheckAccess_Admitted_ServicePage_NewUrl);
BENCHMARK(BM_CheckAccess_RefusedKey_ServicePage);
BENCHMARK(BM_CheckAccess_RefusedOrigin);
BENCHMARK(BM_BuildAccessAuthority)->Unit(benchmark::kMicrosecond);

// The whole built-in context, as the context thread builds it at start-up.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration passes a fresh, empty `AssetTable`. A failed build aborts the process.
    auto ctx = build_app_context(std::make_unique<AssetTable>());
    if (!ctx) std::abort();
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bm::context
