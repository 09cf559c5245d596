/*
 * Gives the "opener" facility its name and the page commands that the bridge's opener module
 * provides.
 */
#include "src/bridge/commands/opener.hpp"
#include "src/shell/facilities.hpp"

namespace bm::shell {

framework::Facility opener_facility() {
  framework::Facility f;
  f.name = "opener";
  f.commands = bridge::opener_commands();
  return f;
}

}  // namespace bm::shell
