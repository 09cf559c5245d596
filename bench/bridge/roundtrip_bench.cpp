// The page's round trip of invoke("plugin:app|version") in the real engine
// over each transport, beside echoes over the same primitive (a custom-scheme
// fetch, a message-handler reply), alternated in one run. Needs a display.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/echo_reply.hpp"
#include "bench/support/page_bench.hpp"
#include "embedded/bench_roundtrip_page.hpp"

namespace {

using namespace bm;

// The bare echo's answer: the smallest reply a cross-origin fetch accepts.
host::SchemeResponse bare_reply() {
  return {200,
          {{"Access-Control-Allow-Origin", "*"},
           {"Access-Control-Allow-Headers", "*"},
           {"Content-Type", "application/json"}},
          "{}"};
}

// Microseconds the shell spends inside one handler call, reply included (a
// reply made on the main loop's thread is finished at once): the shell's own
// side of a round trip, which the page's figures multiply on machines whose
// idle CPUs halt.
class HandlerClock {
 public:
  template <typename F>
  void time(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    samples_.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  double median() {
    if (samples_.empty()) return 0;
    std::nth_element(samples_.begin(), samples_.begin() + samples_.size() / 2, samples_.end());
    return samples_[samples_.size() / 2];
  }

 private:
  std::vector<double> samples_;
};

// The message echoes' replies: a script for the bare echo; for the shaped
// one, a reply of the bridge's form, its callback given the call's own id and
// the value as data.
void echo_message(const std::weak_ptr<framework::AppState>& weak, const std::string& label,
                  const host::PostedMessage& message) {
  const std::string& body = message.body;
  host::PageCall reply;
  if (body.rfind("echo:", 0) == 0) {
    reply.script = "window.__echoReply(" + body.substr(5) + ")";
  } else {
    auto at = body.find("\"callback\":");
    if (at == std::string::npos) return;
    const char* digits = body.data() + at + 11;
    if (std::from_chars(digits, body.data() + body.size(), reply.id).ec != std::errc()) return;
    reply.function = "__echoCallback";
    reply.json = "\"0.2.15\"";
  }
  if (auto s = weak.lock())
    if (auto w = framework::ApplicationHandle(s).get_window(label)) w->call_in_frame(message.frame, reply);
}

void BM_PageRoundTrip(benchmark::State& state) {
  if (!bench::have_display(state)) return;
  nlohmann::json figures;
  bool fail_next_call = false;  // the page's way to make its bridge fall back
  HandlerClock protocol_clock, shaped_clock, message_clock, message_shaped_clock;
  for (auto _ : state) {
    // A bench origin served by the bench's own scheme, made Local as a front
    // end so that the call is admitted; plus the echoes.
    auto ran = bench::run_page(
        "echo://localhost/", "echo://localhost/page.html",
        [&](const framework::ApplicationHandle& app, host::WindowSpec& spec) {
          std::weak_ptr<framework::AppState> weak = app.raw();
          // The page's scripts cannot be made to fail from the page, so the next
          // call-protocol request fails here, unanswered, when the page asks.
          for (auto& [name, handler] : spec.schemes) {
            if (name != "ipc") continue;
            handler = [inner = std::move(handler), &fail_next_call, &protocol_clock](host::SchemeRequest req,
                                                                                     host::SchemeResponder respond) {
              if (std::exchange(fail_next_call, false) && req.method != "OPTIONS") return;
              if (req.method == "OPTIONS") return inner(std::move(req), std::move(respond));
              protocol_clock.time([&] { inner(std::move(req), std::move(respond)); });
            };
          }
          spec.schemes.emplace_back(
              "echo", [weak, &figures, &fail_next_call](const host::SchemeRequest& req, host::SchemeResponder respond) {
                if (req.url.ends_with("/fail-next")) fail_next_call = true;
                host::SchemeResponse r = bare_reply();
                if (req.url.ends_with("/page.html"))
                  r = {200, {{"Content-Type", "text/html"}}, std::string(embedded::bench_roundtrip_page)};
                if (auto file = bench::shared_page_file(req)) r = std::move(*file);
                if (req.url.ends_with("/report")) {
                  figures = nlohmann::json::parse(req.body, nullptr, false);
                  if (auto s = weak.lock()) framework::ApplicationHandle(s).exit(0);
                }
                respond(std::move(r));
              });
          // The bare echo of another origin: the same answer as the page's own.
          spec.schemes.emplace_back(
              "echoc", [](const host::SchemeRequest&, host::SchemeResponder respond) { respond(bare_reply()); });
          // The shaped protocol echo answers as the bridge's call protocol does.
          spec.schemes.emplace_back("echox",
                                    [&shaped_clock](const host::SchemeRequest& req, host::SchemeResponder respond) {
                                      auto answer = [&] { respond(bench::shaped_protocol_reply()); };
                                      if (req.method == "OPTIONS") return answer();
                                      shaped_clock.time(answer);
                                    });
          auto bridge_message = spec.on_message;
          std::string label = spec.label;
          spec.on_message = [&message_clock, &message_shaped_clock, weak, label,
                             bridge_message](const host::PostedMessage& message) {
            const std::string& body = message.body;
            if (body.rfind("echo2:", 0) == 0) {
              return message_shaped_clock.time([&] { echo_message(weak, label, message); });
            }
            if (body.rfind("echo:", 0) != 0) return message_clock.time([&] { bridge_message(message); });
            echo_message(weak, label, message);
          };
        });
    if (!ran) return state.SkipWithError(ran.message().c_str());
  }
  if (!figures.is_object()) return state.SkipWithError("the page did not report");
  for (auto& [name, value] : figures.items()) state.counters[name] = value.get<double>();
  auto ratio = [&](const char* a, const char* b) { return figures[a].get<double>() / figures[b].get<double>(); };
  state.counters["protocol_ratio"] = ratio("protocol_invoke_us", "protocol_echo_shaped_us");
  state.counters["protocol_ratio_bare"] = ratio("protocol_invoke_us", "protocol_echo_us");
  state.counters["protocol_ratio_bare_cross"] = ratio("protocol_invoke_us", "protocol_echo_cross_us");
  state.counters["message_ratio"] = ratio("message_invoke_us", "message_echo_shaped_us");
  state.counters["message_ratio_bare"] = ratio("message_invoke_us", "message_echo_us");
  state.counters["target_ratio_bare"] = 1.15;
  // The shell's own time per call, in its handler, and its target: the shaped
  // echo's own plus 3 µs, below what shows in the page's figures.
  state.counters["protocol_handler_us"] = protocol_clock.median();
  state.counters["protocol_echo_shaped_handler_us"] = shaped_clock.median();
  state.counters["protocol_handler_target_us"] = shaped_clock.median() + 3;
  state.counters["message_handler_us"] = message_clock.median();
  state.counters["message_echo_shaped_handler_us"] = message_shaped_clock.median();
  state.counters["message_handler_target_us"] = message_shaped_clock.median() + 3;
}
BENCHMARK(BM_PageRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
