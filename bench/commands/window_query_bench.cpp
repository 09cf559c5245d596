// The page's round trip of a window query, invoke("plugin:window|inner_size"),
// beside invoke("plugin:app|version") in the same run, in the real window.
// Both are answered on the main thread as they arrive; the query also reads
// the window. Needs a display.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench/support/page_bench.hpp"
#include "embedded/bench_window_query_page.hpp"

namespace {

using namespace bm;

void BM_WindowQueryRoundTrip(benchmark::State& state) {
  if (!bench::have_display(state)) return;
  nlohmann::json figures;
  for (auto _ : state) {
    auto ran = bench::run_page(
        "bench://localhost/", "bench://localhost/page.html",
        [&figures](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
          std::weak_ptr<framework::AppState> weak = app.raw();
          spec.schemes.emplace_back(
              "bench", [weak, &figures](const host::SchemeRequest& req, host::SchemeResponder respond) {
                host::SchemeResponse r{
                    200, {{"Content-Type", "text/html"}}, std::string(embedded::bench_window_query_page)};
                if (auto file = bench::shared_page_file(req)) r = std::move(*file);
                if (req.url.ends_with("/report")) {
                  r = {200, {{"Access-Control-Allow-Origin", "*"}}, {}};
                  figures = nlohmann::json::parse(req.body, nullptr, false);
                  if (auto s = weak.lock()) framework::ApplicationHandle(s).exit(0);
                }
                respond(std::move(r));
              });
        });
    if (!ran) return state.SkipWithError(ran.message().c_str());
  }
  if (!figures.is_object()) return state.SkipWithError("the page did not report");
  if (figures.contains("error")) return state.SkipWithError(figures["error"].get<std::string>().c_str());
  for (auto& [name, value] : figures.items()) state.counters[name] = value.get<double>();
  state.counters["ratio"] = figures["inner_size_us"].get<double>() / figures["app_version_us"].get<double>();
  state.counters["target_ratio"] = 1.1;
}
BENCHMARK(BM_WindowQueryRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
