/*
 * Both commands resolve the page's call with null before asking the app to exit or restart, so the
 * answer is sent first.
 */
#include "src/bridge/commands/process.hpp"

#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

framework::CommandTable process_commands() {
  using framework::CommandThread;
  return {
      {"exit", CommandThread::Caller,
       [](Invocation& inv) {
         Args args(inv.command, inv.body);
         auto code = args.get<std::int32_t>("code");
         // A missing or non-integer code rejects the call and leaves the app running.
         if (!code) return inv.resolver.reject(code.message());
         inv.resolver.resolve(nullptr);
         inv.app.exit(*code);
       }},
      {"restart", CommandThread::Caller,
       [](Invocation& inv) {
         inv.resolver.resolve(nullptr);
         inv.app.restart();
       }},
  };
}

}  // namespace bm::bridge
