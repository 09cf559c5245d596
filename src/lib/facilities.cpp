/*
 * Builds the opener and process facilities, which carry only a name, and installs the core
 * facilities through bridge::install.
 */
#include "src/lib/facilities.hpp"

#include "src/bridge/bridge.hpp"

namespace bm::shell {
namespace {
app::Facility named(const char* name) {
  app::Facility f;
  f.name = name;
  return f;
}
}  // namespace

app::Facility opener_facility() { return named("opener"); }
app::Facility process_facility() { return named("process"); }

void install_core_facilities(app::AppBuilder& builder) { bridge::install(builder); }

}  // namespace bm::shell
