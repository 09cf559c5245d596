// The page's round trip of a window query, invoke("plugin:window|inner_size"),
// beside invoke("plugin:app|version") in the same run, in the real window.
// The query runs as a task that waits for the main thread's answer; the
// version is answered at once. Needs a display.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "embedded/bench_window_query_page.hpp"
#include "src/bridge/bridge.hpp"
#include "src/bridge/invoke_key.hpp"

namespace {

using namespace bm;

void BM_WindowQueryRoundTrip(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY (run under xvfb-run)");
    for (auto _ : state) {}
    return;
  }
  nlohmann::json figures;
  for (auto _ : state) {
    app::AppBuilder builder(*bridge::draw_invoke_key());
    bridge::install(builder);
    // The page comes from the bench's own scheme, made the front end so that
    // both calls are admitted to the window "main".
    builder.window_decorator([&figures](const app::ApplicationHandle& app, host::WindowSpec& spec) {
      std::weak_ptr<app::AppState> weak = app.raw();
      spec.schemes.emplace_back("bench", [weak, &figures](const host::SchemeRequest& req, host::SchemeResponder respond) {
        host::SchemeResponse r{200, {{"Content-Type", "text/html"}}, std::string(embedded::bench_window_query_page)};
        if (req.url.ends_with("/report")) {
          r = {200, {{"Access-Control-Allow-Origin", "*"}}, {}};
          figures = nlohmann::json::parse(req.body, nullptr, false);
          if (auto s = weak.lock()) app::ApplicationHandle(s).exit(0);
        }
        respond(std::move(r));
      });
    });
    builder.setup([](app::ApplicationHandle& app) -> Status {
      host::WindowSpec spec;
      spec.label = "main";
      spec.url = "bench://localhost/page.html";
      auto w = app.create_window(std::move(spec));
      if (!w) return w.error();
      return {};
    });
    auto ctx = context::build_app_context(std::make_unique<context::AssetTable>());
    if (!ctx) return state.SkipWithError(ctx.message().c_str());
    ctx->config.frontend_url = "bench://localhost/";
    auto app = builder.build(std::move(ctx).value());
    if (!app) return state.SkipWithError(app.message().c_str());
    (void)app::run_event_loop(*app);
  }
  if (!figures.is_object()) return state.SkipWithError("the page did not report");
  if (figures.contains("error")) return state.SkipWithError(figures["error"].get<std::string>().c_str());
  for (auto& [name, value] : figures.items()) state.counters[name] = value.get<double>();
  state.counters["ratio"] = figures["inner_size_us"].get<double>() / figures["app_version_us"].get<double>();
  state.counters["target_ratio"] = 1.3;
}
BENCHMARK(BM_WindowQueryRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
