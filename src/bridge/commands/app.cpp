#include "src/bridge/commands/app.hpp"

#include "src/bridge/bridge.hpp"
#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

framework::CommandTable app_commands(const context::AppContext* context) {
  using Fact = nlohmann::json (*)(const context::AppContext&);
  auto fact = [context](const char* name, Fact read) {
    return answered(name, framework::CommandThread::Caller, [context, read](Invocation& inv) -> CommandResult {
      return read(context ? *context : inv.app.context());
    });
  };
  return {
      fact("version", [](const context::AppContext& c) { return nlohmann::json(c.product_info.version.to_string()); }),
      fact("name", [](const context::AppContext& c) { return nlohmann::json(c.product_info.name); }),
      fact("kelvo_version", [](const context::AppContext&) { return nlohmann::json(std::string(kKelvoVersion)); }),
      fact("identifier", [](const context::AppContext& c) { return nlohmann::json(c.config.identifier); }),
      fact("bundle_type",
           [](const context::AppContext&) {
             auto type = context::current_bundle_type();
             if (type == context::BundleType::Unknown) return nlohmann::json(nullptr);
             return nlohmann::json(std::string(context::bundle_type_name(type)));
           }),
      fact("supports_multiple_windows", [](const context::AppContext&) { return nlohmann::json(true); }),
  };
}

}  // namespace bm::bridge
