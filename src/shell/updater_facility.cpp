// The updater facility's set-up: its settings from the configuration, kept
// for its page commands.
#include <memory>

#include "context/updater/settings.hpp"
#include "src/bridge/commands/updater.hpp"
#include "src/shell/facilities.hpp"

namespace bm::shell {

using nlohmann::json;

framework::Facility updater_facility() {
  framework::Facility f;
  f.name = "updater";
  f.setup = [](framework::ApplicationHandle& app, const json& settings) -> Status {
    auto parsed = updater::parse_updater_settings(settings);
    if (!parsed) return fail(updater::settings_failure("updater", parsed.message()));
    app.manage(std::make_shared<bridge::UpdaterState>(bridge::UpdaterState{std::move(*parsed)}));
    return {};
  };
  f.commands = bridge::updater_commands();
  return f;
}

}  // namespace bm::shell
