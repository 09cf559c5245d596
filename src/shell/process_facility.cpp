// The process facility's page commands: `exit` with the page's code and
// `restart`. Both only ask the event loop to end; the process ends on the
// main thread after the framework's clean-up.
#include "src/bridge/dispatch/command.hpp"
#include "src/shell/facilities.hpp"

namespace bm::shell {

framework::Facility process_facility() {
  framework::Facility f;
  f.name = "process";
  f.commands = [](bridge::Invocation& inv) {
    if (inv.command == "exit") {
      bridge::Args args(inv.command, inv.body);
      auto code = args.get<std::int32_t>("code");
      if (!code) {
        inv.resolver.reject(code.message());
        return true;
      }
      inv.resolver.resolve(nullptr);
      inv.app.exit(*code);
      return true;
    }
    if (inv.command == "restart") {
      inv.resolver.resolve(nullptr);
      inv.app.restart();
      return true;
    }
    return false;
  };
  return f;
}

}  // namespace bm::shell
