/*
 * Registers the shell's facilities on the builder in a fixed order, from single-instance first to
 * the core bridge facilities last, with the second-instance hand-over going to on_second_instance.
 */
#include "src/shell/facilities.hpp"

#include "src/bridge/bridge.hpp"
#include "src/shell/links.hpp"

namespace bm::shell {

void install_core_facilities(framework::AppBuilder& builder) { bridge::install(builder); }

void register_facilities(framework::AppBuilder& builder) {
  builder.plugin(single_instance_facility(on_second_instance));
  builder.plugin(deep_link_facility());
  builder.plugin(opener_facility());
  builder.plugin(updater_facility());
  builder.plugin(process_facility());
  install_core_facilities(builder);
}

}  // namespace bm::shell
