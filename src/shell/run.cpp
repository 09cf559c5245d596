#include <cstdio>
#include <cstdlib>

#include "context/app_context.hpp"
#include "platform/http/http.hpp"
#include "platform/os/os.hpp"
#include "platform/process/process.hpp"
#include "src/bridge/transport/invoke_key.hpp"
#include "src/shell/facilities.hpp"
#include "src/shell/links.hpp"
#include "src/shell/shell.hpp"

namespace bm::shell {

void fatal(std::string_view message, int status) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(status);
}

context::AppContext build_context_on_thread(const context::BuiltinValues& values) {
  // Built on a thread of its own with a large stack while the main thread waits.
  std::optional<Result<context::AppContext>> built;
  auto assets = std::make_unique<context::AssetTable>();
  auto started = os::run_on_thread(kContextThreadName, kContextStackBytes, [&built, &assets, &values] {
    built.emplace(context::build_app_context(std::move(assets), values));
    if (!built->ok()) {
      std::fprintf(stderr, "thread '%s' failed: %s\n", std::string(kContextThreadName).c_str(),
                   built->message().c_str());
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.message());
  if (!built || !built->ok()) fatal("the generated Kelvo `Context` panicked during creation");
  return std::move(*built).value();
}

void run(const std::function<void(framework::AppBuilder&)>& extend) {
  // Without a key no page could ever call the shell: not a program worth starting.
  auto key = bridge::draw_invoke_key();
  if (!key) fatal("failed to draw the invoke key: " + key.message());
  framework::AppBuilder builder(std::move(*key));
  register_facilities(builder);
  builder.setup(on_setup);
  if (extend) extend(builder);

  context::AppContext context = build_context_on_thread(context::BuiltinValues{});
  // The arguments are read once the context thread has ended: on Windows
  // reading them loads the shell DLLs, which a thread's start and end would
  // otherwise visit.
  builder.args(os::process_arguments());

  auto app = builder.build(std::move(context));
  if (!app) fatal("error while running kelvo application: " + app.message());

  auto code = framework::run_event_loop(*app);
  // Workers may still be in an update request; the exit below tears down the
  // HTTP and TLS libraries, so every request ends first.
  http::stop_transfers();
  if (!code) fatal(code.message());
  process::exit_process(*code);
}

}  // namespace bm::shell
