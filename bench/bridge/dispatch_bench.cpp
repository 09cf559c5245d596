// One admitted call in process: the call-protocol request read, the origin
// classified, the key compared, access checked against the program's real
// rules, routed to the application facility and the HTTP reply built.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/support/echo_reply.hpp"
#include "context/app_context.hpp"
#include "src/bridge/bridge.hpp"
#include "src/bridge/commands/app.hpp"
#include "src/bridge/events/channel.hpp"

namespace {

using namespace bm;

struct Setup {
  context::AppContext ctx = std::move(context::build_app_context(std::make_unique<context::AssetTable>())).value();
  framework::FacilityList facilities;
  std::string key = "Ab0.-:+=^!/*?&<>()[]";
  bridge::DispatchEnv env;
  host::SchemeRequest request{"POST",
                              "ipc://localhost/plugin%3Aapp%7Cversion",
                              {{"Content-Type", "application/json"},
                               {"Kelvo-Invoke-Key", key},
                               {"Origin", "https://brellowmint.com"},
                               {"Kelvo-Callback", "1234567"},
                               {"Kelvo-Error", "7654321"},
                               {"Accept", "*/*"},
                               {"User-Agent", "bench"}},
                              "{}"};

  Setup() {
    for (auto& f : bridge::core_facilities()) facilities.add(std::move(f));
    facilities.add(bridge::channel_facility());
    // No application here: the app facility answers from this context.
    framework::Facility app;
    app.name = "app";
    app.commands = bridge::app_commands(&ctx);
    facilities.add(std::move(app));
    env.invoke_key = key;
    env.origin_rules.virtual_host_form = false;
    env.access = bridge::authority_lookup(ctx.access_authority);
    env.facilities = [this](std::string_view name, const bridge::Invocation&) { return facilities.find(name); };
  }
};

void BM_DispatchAdmittedCall(benchmark::State& state) {
  static Setup s;
  host::SchemeResponse last;
  for (auto _ : state) {
    bridge::serve_protocol_call(s.env, bridge::WebviewRef{"main", "main", {}}, true, s.request,
                                [&last](host::SchemeResponse r) { last = std::move(r); });
    benchmark::DoNotOptimize(last);
  }
  if (last.body != "\"0.2.15\"") state.SkipWithError("unexpected reply");
}
BENCHMARK(BM_DispatchAdmittedCall)->Repetitions(9)->ReportAggregatesOnly(true)->DisplayAggregatesOnly(true);

void BM_ParseProtocolCall(benchmark::State& state) {
  static Setup s;
  for (auto _ : state) benchmark::DoNotOptimize(bridge::parse_protocol_call(s.request));
}
BENCHMARK(BM_ParseProtocolCall);

const std::string kMessage =
    R"({"cmd":"plugin:app|version","callback":1234567,"error":7654321,"options":{"headers":{},)"
    R"("customProtocolIpcBlocked":true},"payload":{},"__KELVO_INVOKE_KEY__":"Ab0.-:+=^!/*?&<>()[]"})";

void BM_ReadBridgeMessage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bridge::read_bridge_message(kMessage));
}
BENCHMARK(BM_ReadBridgeMessage);

// Median microseconds of `f` right after 64 MiB have been written, more
// than the caches hold: in the page, the engine's own work between two
// calls leaves the shell's code and data as cold as this. `prepare` runs
// after the writing and before the clock, as the host makes its request.
template <typename P, typename F>
double cold_us(P&& prepare, F&& f) {
  static std::vector<char> flush(64 << 20);
  std::vector<double> samples;
  for (int i = 0; i < 200; ++i) {
    for (std::size_t k = 0; k < flush.size(); k += 64) flush[k] = static_cast<char>(flush[k] + i);
    benchmark::ClobberMemory();
    prepare();
    auto start = std::chrono::steady_clock::now();
    f();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// The admitted call over each transport with cold caches, beside the reply
// its shaped echo makes in the round-trip bench: the difference is the
// shell's part of a page call's handler time.
void BM_ColdCall(benchmark::State& state) {
  static Setup s;
  host::SchemeResponse last;
  host::SchemeResponder keep = [&last](host::SchemeResponse r) { last = std::move(r); };
  std::string reply;
  std::function<void(host::PageCall)> evaluate = [&reply](host::PageCall c) { reply = std::move(c.json); };
  auto queue = std::make_shared<bridge::ChannelDataQueue>();
  host::SchemeRequest request;
  auto nothing = [] {};
  for (auto _ : state) {
    state.counters["protocol_us"] = cold_us(
        [&] { request = s.request; },
        [&] {
          bridge::serve_protocol_call(s.env, bridge::WebviewRef{"main", "main", {}}, true, std::move(request), keep);
        });
    state.counters["protocol_shaped_us"] = cold_us(nothing, [&] { keep(bench::shaped_protocol_reply()); });
    state.counters["message_us"] = cold_us(nothing, [&] {
      bridge::serve_posted_message(s.env, bridge::WebviewRef{"main", "main", {}}, "https://brellowmint.com/", kMessage,
                                   queue, evaluate, false);
    });
    state.counters["message_shaped_us"] = cold_us(nothing, [&] {
      evaluate(host::PageCall{"__echoCallback", 1234567, "\"0.2.15\"", {}});
    });
  }
  state.counters["protocol_extra_us"] = state.counters["protocol_us"] - state.counters["protocol_shaped_us"];
  state.counters["message_extra_us"] = state.counters["message_us"] - state.counters["message_shaped_us"];
  if (last.body != "\"0.2.15\"" || reply != "\"0.2.15\"") state.SkipWithError("unexpected reply");
}
BENCHMARK(BM_ColdCall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
