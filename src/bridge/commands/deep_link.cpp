/*
 * Serves `get_current` on the worker pool by calling the shell's CurrentLinks for the calling
 * application; a none result is answered as JSON null.
 */
#include "src/bridge/commands/deep_link.hpp"

#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

framework::CommandTable deep_link_commands(CurrentLinks current) {
  return {answered("get_current", framework::CommandThread::Worker,
                   [current = std::move(current)](Invocation& i) -> CommandResult {
                     return current(i.app).value_or(nlohmann::json());
                   })};
}

}  // namespace bm::bridge
