// The WebView2 loader's two entry points: from WebView2Loader.dll beside the
// executable when it is there, else from our own loader, which finds the
// installed runtime the way the system's loader does, honouring the same
// environment variables and policy keys.
#pragma once

#include <optional>
#include <string>

#include "platform/host/win32_webview2.hpp"
#include "platform/result.hpp"

namespace bm::host::wv2 {

struct Loader {
  GetVersionFn get_available_version = nullptr;
  CreateEnvironmentFn create_environment = nullptr;
};

// Resolved once, on first use. Whichever loader serves, an absent profile
// folder reaches it as null and the options name the target runtime version.
const Loader& loader();

// What the built-in loader starts: the runtime it found and the environment's
// settings after the documented overrides. Read afresh on each call.
struct Plan {
  std::wstring version;
  std::wstring client_dll;
  int runtime_kind = 0;    // 0 an installed runtime, 1 a runtime folder named by the caller or an override
  std::wstring user_data;  // empty: the runtime's default
  std::optional<std::wstring> arguments;  // set: replaces the options' own
};
Result<Plan> plan_environment(LPCWSTR browser_folder, LPCWSTR user_data);

// Calls `inner`'s creation with the arguments every loader is given.
HRESULT create_with(const Loader& inner, LPCWSTR browser_folder, LPCWSTR user_data,
                    ICoreWebView2EnvironmentOptions* options,
                    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace bm::host::wv2
