// The WebView2 loader's two entry points: from WebView2Loader.dll beside the
// executable when it is there, else from our own loader, which finds the
// installed evergreen runtime the way the system's loader does.
#pragma once

#include "platform/host/win32_webview2.hpp"

namespace bm::host::wv2 {

struct Loader {
  GetVersionFn get_available_version = nullptr;
  CreateEnvironmentFn create_environment = nullptr;
};

// Resolved once, on first use.
const Loader& loader();

}  // namespace bm::host::wv2
