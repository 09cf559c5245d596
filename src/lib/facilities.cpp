#include "src/lib/facilities.hpp"

namespace bm::shell {
namespace {
app::Facility named(const char* name) {
  app::Facility f;
  f.name = name;
  return f;
}
}  // namespace

app::Facility opener_facility() { return named("opener"); }
app::Facility updater_facility() { return named("updater"); }
app::Facility process_facility() { return named("process"); }

void install_core_facilities(app::AppBuilder& builder) {
  for (const char* name : {"path", "event", "window", "webview", "app", "resources", "image", "menu"})
    builder.core_facility(named(name));
}

}  // namespace bm::shell
