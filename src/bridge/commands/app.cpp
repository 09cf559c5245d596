#include "src/bridge/commands/app.hpp"

#include <mutex>

#include "src/bridge/bridge.hpp"
#include "src/bridge/dispatch/command.hpp"

namespace bm::bridge {

namespace {

using Fact = nlohmann::json (*)(const context::AppContext&);

// A fact of the context, which stays as it is for the context's life: its
// JSON text is written at the first call and answered from then on. Pages
// ask for the version over and over.
class FactText {
 public:
  std::string of(const context::AppContext& c, Fact read) {
    std::lock_guard lock(mu_);
    if (context_ != &c) {
      text_ = text::ordered_text(nlohmann::ordered_json(read(c)));
      context_ = &c;
    }
    return text_;
  }

 private:
  std::mutex mu_;
  const context::AppContext* context_ = nullptr;
  std::string text_;
};

}  // namespace

framework::CommandTable app_commands(const context::AppContext* context) {
  auto fact = [context](const char* name, Fact read) {
    return framework::Command{name, framework::CommandThread::Caller,
                              [context, read, memo = std::make_shared<FactText>()](Invocation& inv) {
                                inv.resolver.resolve_json_text(memo->of(context ? *context : inv.app.context(), read));
                              }};
  };
  return {
      fact("version", [](const context::AppContext& c) { return nlohmann::json(c.product_info.version.to_string()); }),
      fact("name", [](const context::AppContext& c) { return nlohmann::json(c.product_info.name); }),
      fact("kelvo_version", [](const context::AppContext&) { return nlohmann::json(std::string(kKelvoVersion)); }),
      fact("identifier", [](const context::AppContext& c) { return nlohmann::json(c.config.identifier); }),
      // Read from the stored marker at each call.
      answered("bundle_type", framework::CommandThread::Caller,
               [](Invocation&) -> CommandResult {
                 auto type = context::current_bundle_type();
                 if (type == context::BundleType::Unknown) return nlohmann::json(nullptr);
                 return nlohmann::json(std::string(context::bundle_type_name(type)));
               }),
      fact("supports_multiple_windows", [](const context::AppContext&) { return nlohmann::json(true); }),
  };
}

}  // namespace bm::bridge
