// The page's round trip of invoke("plugin:app|version") in the real engine
// over each transport, beside a bare echo over the same primitive (a
// custom-scheme fetch, a message-handler reply), in one run. Needs a display.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "embedded/bench_roundtrip_page.hpp"
#include "platform/random/random.hpp"
#include "src/bridge/bridge.hpp"

namespace {

using namespace bm;

void BM_PageRoundTrip(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY (run under xvfb-run)");
    for (auto _ : state) {}
    return;
  }
  nlohmann::json figures;
  for (auto _ : state) {
    app::AppBuilder builder(*random::draw_invoke_key());
    bridge::install(builder);
    // A bench origin served by the bench's own scheme, made Local as a front
    // end so that the call is admitted; plus the bare echoes.
    builder.window_decorator([&figures](const app::ApplicationHandle& app, host::WindowSpec& spec) {
      std::weak_ptr<app::AppState> weak = app.raw();
      spec.schemes.emplace_back("echo", [weak, &figures](const host::SchemeRequest& req, host::SchemeResponder respond) {
        host::SchemeResponse r{200, {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Allow-Headers", "*"},
                                     {"Content-Type", "application/json"}}, "{}"};
        if (req.url.ends_with("/page.html")) r = {200, {{"Content-Type", "text/html"}}, std::string(embedded::bench_roundtrip_page)};
        if (req.url.ends_with("/report")) {
          figures = nlohmann::json::parse(req.body, nullptr, false);
          if (auto s = weak.lock()) app::ApplicationHandle(s).exit(0);
        }
        respond(std::move(r));
      });
      auto bridge_message = spec.on_message;
      std::string label = spec.label;
      spec.on_message = [weak, label, bridge_message](const std::string& body, const std::string& source) {
        if (body.rfind("echo:", 0) != 0) return bridge_message(body, source);
        if (auto s = weak.lock())
          if (auto w = app::ApplicationHandle(s).get_window(label)) w->eval("window.__echoReply(" + body.substr(5) + ")");
      };
    });
    builder.setup([](app::ApplicationHandle& app) -> Status {
      host::WindowSpec spec;
      spec.label = "main";
      spec.url = "echo://localhost/page.html";
      auto w = app.create_window(std::move(spec));
      if (!w) return w.error();
      return {};
    });
    auto ctx = context::build_app_context(std::make_unique<context::AssetTable>());
    if (!ctx) return state.SkipWithError(ctx.message().c_str());
    ctx->config.frontend_url = "echo://localhost/";
    auto app = builder.build(std::move(ctx).value());
    if (!app) return state.SkipWithError(app.message().c_str());
    auto code = app::run_event_loop(*app);
    (void)code;
  }
  if (!figures.is_object()) return state.SkipWithError("the page did not report");
  for (auto& [name, value] : figures.items()) state.counters[name] = value.get<double>();
  state.counters["protocol_ratio"] = figures["protocol_invoke_us"].get<double>() / figures["protocol_echo_us"].get<double>();
  state.counters["message_ratio"] = figures["message_invoke_us"].get<double>() / figures["message_echo_us"].get<double>();
}
BENCHMARK(BM_PageRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
