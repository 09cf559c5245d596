// The facilities the shell registers besides single instance and deep links.
#pragma once

#include "framework/app.hpp"

namespace bm::shell {

framework::Facility opener_facility();   // link-click interception off: no document script
framework::Facility updater_facility();  // every setting comes from the configuration
framework::Facility process_facility();

// The framework's core facilities ("path", "event", "window", "webview", "app",
// "resources", "image", "menu") and the page bridge.
void install_core_facilities(framework::AppBuilder& builder);

// Every facility the program registers, in its order: single instance, deep
// links, opener, updater, process, then the core facilities and the bridge.
void register_facilities(framework::AppBuilder& builder);

}  // namespace bm::shell
