// What the benches that run a page in the real engine share: the display
// check, one run of the application with the page bridge and the window
// "main" on a page the bench's own scheme serves, that origin being the
// front end so the page's calls are admitted, and the pages' shared script.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "context/app_context.hpp"
#include "embedded/bench_timing_script.hpp"
#include "src/bridge/bridge.hpp"
#include "src/bridge/transport/invoke_key.hpp"

namespace bm::bench {

// False, with the benchmark marked skipped, when there is no display.
inline bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY")) return true;
  state.SkipWithError("no DISPLAY (run under xvfb-run)");
  for (auto _ : state) {}
  return false;
}

// The timing loop the pages load as "timing.js" from the bench's scheme;
// none for any other request.
inline std::optional<host::SchemeResponse> shared_page_file(const host::SchemeRequest& req) {
  if (!req.url.ends_with("/timing.js")) return std::nullopt;
  return host::SchemeResponse{200, {{"Content-Type", "text/javascript"}}, std::string(embedded::bench_timing_script)};
}

// Builds the application with `decorate` adding the bench's schemes and
// handlers to the window and `extra` registered, opens "main" at `url` with
// `origin` (ending in "/") as the front end, and runs the event loop until the
// page's report ends it. An error is the build's or the set-up's text.
inline Status run_page(const std::string& origin, const std::string& url, framework::WindowDecorator decorate,
                       std::vector<framework::Facility> extra = {}) {
  framework::AppBuilder builder(*bridge::draw_invoke_key());
  bridge::install(builder);
  for (auto& f : extra) builder.plugin(std::move(f));
  builder.window_decorator(std::move(decorate));
  builder.setup([url](framework::ApplicationHandle& app) -> Status {
    host::WindowSpec spec;
    spec.label = "main";
    spec.url = url;
    auto w = app.create_window(std::move(spec));
    if (!w) return w.error();
    return {};
  });
  auto ctx = context::build_app_context(std::make_unique<context::AssetTable>());
  if (!ctx) return ctx.error();
  ctx->config.frontend_url = origin;
  auto app = builder.build(std::move(ctx).value());
  if (!app) return app.error();
  auto code = framework::run_event_loop(*app);
  if (!code) return code.error();
  return {};
}

}  // namespace bm::bench
