// The updater facility's set-up: its settings from the configuration and the
// program's own link schemes, kept for its page commands.
#include <memory>

#include "context/updater/settings.hpp"
#include "src/bridge/commands/updater.hpp"
#include "src/shell/facilities.hpp"
#include "src/shell/links.hpp"

namespace bm::shell {

using nlohmann::json;

framework::Facility updater_facility() {
  framework::Facility f;
  f.name = "updater";
  f.setup = [](framework::ApplicationHandle& app, const json& settings) -> Status {
    auto parsed = updater::parse_updater_settings(settings);
    if (!parsed) return fail(updater::settings_failure("updater", parsed.message()));
    bridge::UpdaterState state{std::move(*parsed), {}};
    // Bad deep-link settings are that facility's own error to report.
    const auto& links = app.config().settings_for("deep-link");
    if (!links.is_null())
      if (auto schemes = configured_schemes(links)) state.own_schemes = std::move(*schemes);
    app.manage(std::make_shared<bridge::UpdaterState>(std::move(state)));
    return {};
  };
  f.commands = bridge::updater_commands();
  return f;
}

}  // namespace bm::shell
