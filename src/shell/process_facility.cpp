/*
 * Gives the "process" facility its name and the bridge's process commands.
 */
#include "src/bridge/commands/process.hpp"
#include "src/shell/facilities.hpp"

namespace bm::shell {

framework::Facility process_facility() {
  framework::Facility f;
  f.name = "process";
  f.commands = bridge::process_commands();
  return f;
}

}  // namespace bm::shell
