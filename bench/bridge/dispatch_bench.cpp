// One admitted call in process: the call-protocol request read, the origin
// classified, the key compared, access checked against the program's real
// rules, routed to the application facility and the HTTP reply built.
#include <benchmark/benchmark.h>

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

void BM_ReadBridgeMessage(benchmark::State& state) {
  const std::string text =
      R"({"cmd":"plugin:app|version","callback":1234567,"error":7654321,"options":{"headers":{},)"
      R"("customProtocolIpcBlocked":true},"payload":{},"__KELVO_INVOKE_KEY__":"Ab0.-:+=^!/*?&<>()[]"})";
  for (auto _ : state) benchmark::DoNotOptimize(bridge::read_bridge_message(text));
}
BENCHMARK(BM_ReadBridgeMessage);

}  // namespace
