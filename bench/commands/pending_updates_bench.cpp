// The page's round trip of invoke("plugin:window|inner_size") while twenty
// update checks are pending on a host that accepts and never answers, beside
// the same round trip on the idle program, in one run of the real window.
// Checks wait in the worker pool's waiting lane, so the query's task should
// find the quick lane free: target at most 1.2x. Needs a display.
#include <benchmark/benchmark.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/page_bench.hpp"
#include "context/updater/settings.hpp"
#include "embedded/bench_pending_updates_page.hpp"
#include "src/bridge/commands/updater.hpp"
#include "tests/platform/http/silent_host.hpp"

namespace {

using namespace bm;

framework::Facility silent_updater(const testing::SilentHost& silent) {
  framework::Facility f;
  f.name = "updater";
  f.commands = bridge::updater_commands();
  const std::string endpoint = "https://127.0.0.1:" + std::to_string(silent.port()) + "/latest.json";
  f.setup = [endpoint](framework::ApplicationHandle& app, const nlohmann::json&) -> Status {
    auto settings = updater::parse_updater_settings({{"endpoints", {endpoint}}, {"pubkey", "unused"}});
    if (!settings) return settings.error();
    app.manage(std::make_shared<bridge::UpdaterState>(bridge::UpdaterState{std::move(*settings), {}}));
    return {};
  };
  return f;
}

void BM_WindowQueryWhileUpdatesPend(benchmark::State& state) {
  if (!bench::have_display(state)) return;
  nlohmann::json figures;
  testing::SilentHost silent(testing::SilentHost::Mode::Take);
  for (auto _ : state) {
    std::vector<framework::Facility> extra;
    extra.push_back(silent_updater(silent));
    auto ran = bench::run_page(
        "bench://localhost/", "bench://localhost/page.html",
        [&figures, &silent](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
          std::weak_ptr<framework::AppState> weak = app.raw();
          spec.schemes.emplace_back(
              "bench", [weak, &figures, &silent](const host::SchemeRequest& req, host::SchemeResponder respond) {
                host::SchemeResponse r{
                    200, {{"Content-Type", "text/html"}}, std::string(embedded::bench_pending_updates_page)};
                if (auto file = bench::shared_page_file(req)) r = std::move(*file);
                if (req.url.ends_with("/pending"))
                  r = {200, {{"Content-Type", "text/plain"}}, std::to_string(silent.taken())};
                if (req.url.ends_with("/report")) {
                  r = {200, {{"Access-Control-Allow-Origin", "*"}}, {}};
                  figures = nlohmann::json::parse(req.body, nullptr, false);
                  if (auto s = weak.lock()) framework::ApplicationHandle(s).exit(0);
                }
                respond(std::move(r));
              });
        },
        std::move(extra));
    if (!ran) return state.SkipWithError(ran.message().c_str());
  }
  if (!figures.is_object()) return state.SkipWithError("the page did not report");
  if (figures.contains("error")) return state.SkipWithError(figures["error"].get<std::string>().c_str());
  for (auto& [name, value] : figures.items()) state.counters[name] = value.get<double>();
  state.counters["ratio"] = figures["pending_us"].get<double>() / figures["idle_us"].get<double>();
  state.counters["target_ratio"] = 1.2;
}
BENCHMARK(BM_WindowQueryWhileUpdatesPend)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
