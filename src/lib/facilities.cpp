#include "src/lib/facilities.hpp"

#include "src/bridge/bridge.hpp"

namespace bm::shell {

void install_core_facilities(app::AppBuilder& builder) { bridge::install(builder); }

}  // namespace bm::shell
