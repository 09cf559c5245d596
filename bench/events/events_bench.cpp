// Page events and channel replies in the real engine. Needs a display.
// (a) One emit reaching 1,000 page listeners in one web view, from the emit
//     call to the last callback, beside a bare evaluation of a script of the
//     same size, alternated.
// (b) A 16 MiB raw reply over the message transport (queued, then fetched by
//     the page) beside a bare 16 MiB custom-scheme fetch, in the same run; the
//     shell's peak RSS over a reply (the median and the highest of three)
//     beside the body size and beside its peak over a bare fetch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/page_bench.hpp"
#include "embedded/bench_events_page.hpp"
#include "src/bridge/events/page_events.hpp"

namespace {

using namespace bm;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBody = 16 * 1024 * 1024;
constexpr int kRounds = 41;

// Kilobytes of a /proc/self/status line ("VmRSS", "VmHWM").
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Takes turns between the emit and the bare script, one "done" each.
struct EmitRace {
  framework::ApplicationHandle app;
  std::string bare;
  std::vector<double> emit_us, bare_us;
  int step = 0;
  Clock::time_point started;

  void next() {
    auto w = app.get_window("main");
    if (!w) return;
    started = Clock::now();
    if (step % 2 == 0) (void)bridge::emit_event(app, "bench", std::nullopt);
    else w->eval(bare);
  }
  // Answers whether the race goes on.
  bool done() {
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (step >= 4) (step % 2 == 0 ? emit_us : bare_us).push_back(us);  // after a warm-up
    ++step;
    if (emit_us.size() >= kRounds && bare_us.size() >= kRounds) return false;
    next();
    return true;
  }
};

// A script of the emit's size that only says "done".
std::string bare_script_like(const framework::ApplicationHandle& app) {
  std::vector<bridge::EventId> ids;
  bridge::page_listener_records(app).with_pairs([&](const auto& pairs_of) {
    if (const auto* listeners = pairs_of("main", "bench"))
      for (const auto& [target, id] : listeners->pairs()) ids.push_back(id);
  });
  const std::string emit = bridge::emit_script({"bench", "null"}, ids);
  std::string bare = "(function () { window.__benchDone() })()";
  bare += "/*" + std::string(emit.size() > bare.size() + 4 ? emit.size() - bare.size() - 4 : 0, ' ') + "*/";
  return bare;
}

void BM_EventsAndChannelReplies(benchmark::State& state) {
  if (!bench::have_display(state)) return;
  // Large bodies in their own mappings, given back when freed, so that the
  // peak over one reply is the reply's own and not a reused heap's.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  nlohmann::json figures;
  EmitRace race;
  long rss_base_kb = 0;
  std::size_t emit_script_bytes = 0;
  for (auto _ : state) {
    // The reply stands under "tray", granted by the access rules and not
    // registered by the program.
    framework::Facility probe;
    probe.name = "tray";
    probe.commands = {{"set_icon", framework::CommandThread::Caller,
                       [](bridge::Invocation& inv) { inv.resolver.resolve_raw(std::string(kBody, '\x07')); }}};
    std::vector<framework::Facility> extra;
    extra.push_back(std::move(probe));
    auto ran = bench::run_page(
        "bench://localhost/", "bench://localhost/page.html",
        [&](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
          std::weak_ptr<framework::AppState> weak = app.raw();
          // The page cannot read the run's key from its own requests; the bench hands it over.
          spec.schemes.emplace_back("bench", [weak, &figures, &rss_base_kb, key = app.invoke_key()](
                                                 const host::SchemeRequest& req, host::SchemeResponder respond) {
            host::SchemeResponse r{
                200, {{"Access-Control-Allow-Origin", "*"}, {"Content-Type", "application/octet-stream"}}, {}};
            if (req.url.ends_with("/page.html"))
              r = {200, {{"Content-Type", "text/html"}}, std::string(embedded::bench_events_page)};
            else if (req.url.ends_with("/blob")) r.body.assign(kBody, '\x07');
            else if (req.url.ends_with("/key")) r.body = key;
            else if (req.url.ends_with("/rss-reset")) {
              reset_peak_rss();
              rss_base_kb = status_kb("VmRSS");
            } else if (req.url.ends_with("/rss-peak")) r.body = std::to_string(status_kb("VmHWM") - rss_base_kb);
            else if (req.url.ends_with("/report")) {
              figures = nlohmann::json::parse(req.body, nullptr, false);
              if (auto s = weak.lock()) framework::ApplicationHandle(s).exit(0);
            }
            respond(std::move(r));
          });
          auto bridge_message = spec.on_message;
          spec.on_message = [&, weak, bridge_message](const host::PostedMessage& message) {
            const std::string& body = message.body;
            auto s = weak.lock();
            if (!s) return;
            framework::ApplicationHandle handle(s);
            if (body == "ready") {
              race.app = handle;
              race.bare = bare_script_like(handle);
              emit_script_bytes = race.bare.size();
              race.next();
            } else if (body == "done") {
              if (!race.done())
                if (auto w = handle.get_window("main")) w->eval("window.__phaseB()");
            } else {
              bridge_message(message);
            }
          };
        },
        std::move(extra));
    race.app = {};
    if (!ran) return state.SkipWithError(ran.message().c_str());
  }
  if (!figures.is_object() || race.emit_us.empty()) return state.SkipWithError("the page did not report");
  state.counters["emit_1000_listeners_us"] = median(race.emit_us);
  state.counters["bare_script_us"] = median(race.bare_us);
  state.counters["emit_ratio"] = median(race.emit_us) / median(race.bare_us);
  state.counters["script_bytes"] = static_cast<double>(emit_script_bytes);
  for (auto& [name, value] : figures.items()) state.counters[name] = value.get<double>();
  state.counters["reply_ratio"] = figures["bridge_reply_ms"].get<double>() / figures["bare_fetch_ms"].get<double>();
  // Peaks: the median of three replies of each kind, and the highest of the
  // replies. The bare fetch's shows what the engine itself holds while it
  // passes a body to the page.
  const double bridge_peak = figures["bridge_peak_kib"].get<double>(),
               bare_peak = figures["bare_peak_kib"].get<double>();
  state.counters["reply_peak_rss_MiB"] = bridge_peak / 1024.0;
  state.counters["reply_peak_per_body"] = bridge_peak * 1024.0 / kBody;
  state.counters["reply_peak_max_per_body"] = figures["bridge_peak_max_kib"].get<double>() * 1024.0 / kBody;
  state.counters["bare_fetch_peak_per_body"] = bare_peak * 1024.0 / kBody;
  state.counters["reply_peak_per_bare_peak"] = bridge_peak / bare_peak;
  // Targets, each named after its figure so that it is printed beside it.
  state.counters["emit_ratio_target"] = 1.1;
  state.counters["reply_ratio_target"] = 1.0;
  state.counters["reply_peak_per_body_target"] = 1.25;
}
BENCHMARK(BM_EventsAndChannelReplies)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
