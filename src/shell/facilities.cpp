#include "src/shell/facilities.hpp"

#include "src/bridge/bridge.hpp"

namespace bm::shell {

void install_core_facilities(framework::AppBuilder& builder) { bridge::install(builder); }

}  // namespace bm::shell
