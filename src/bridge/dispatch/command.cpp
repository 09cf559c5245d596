/*
 * Turns a handler's CommandResult into one reply on the call's resolver. It also finds the window
 * or web view that a command targets from its optional "label" argument; both lookups share one
 * helper and differ only in the not-found text.
 */
#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

void answer(const CallResolver& resolver, CommandResult result) {
  // A value is written with text::ordered_text, so the ordered_json key order reaches the page; an
  // error rejects with its message string.
  if (result) resolver.resolve_json_text(text::ordered_text(*result));
  else resolver.reject(result.message());
}

framework::Command answered(std::string name, framework::CommandThread thread,
                            std::function<CommandResult(Invocation&)> body) {
  return {std::move(name), thread, [body = std::move(body)](Invocation& inv) { answer(inv.resolver, body(inv)); }};
}

namespace {

Result<std::shared_ptr<host::Window>> resolve_target(const Invocation& inv, const Args& args, const char* missing) {
  auto label = args.optional<std::string>("label");
  if (!label) return label.error();
  std::shared_ptr<host::Window> window;
  // The caller's own window is held weakly, so a window that has closed locks to null and gives
  // the not-found error.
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
