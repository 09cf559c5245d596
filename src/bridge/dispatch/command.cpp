#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

void answer(const CallResolver& resolver, CommandResult result) {
  if (result) resolver.resolve(*result);
  else resolver.reject(result.message());
}

void run_as_task(Invocation& inv, std::function<CommandResult(Invocation&)> body) {
  // The task owns its copy of the call; the dispatcher's goes out of scope.
  auto call = std::make_shared<Invocation>(inv);
  inv.app.workers().spawn([call, body = std::move(body)] { answer(call->resolver, body(*call)); });
}

namespace {

Result<std::shared_ptr<host::Window>> resolve_target(const Invocation& inv, const Args& args, const char* missing) {
  auto label = args.optional<std::string>("label");
  if (!label) return label.error();
  std::shared_ptr<host::Window> window;
  if (!*label || (*label)->empty()) window = inv.webview.window.lock();
  else window = inv.app.get_window(**label);
  if (!window) return fail(missing);
  return window;
}

}  // namespace

Result<std::shared_ptr<host::Window>> resolve_target_window(const Invocation& inv, const Args& args) {
  return resolve_target(inv, args, "window not found");
}

Result<std::shared_ptr<host::Window>> resolve_target_webview(const Invocation& inv, const Args& args) {
  return resolve_target(inv, args, "webview not found");
}

}  // namespace bm::bridge
