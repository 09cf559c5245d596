// The error dialog shown when no WebView2 runtime is installed.
#pragma once

namespace bm::host {

inline constexpr const wchar_t* kRuntimeDownloadUrl = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// Shows the dialog and returns when the user has closed it; a dialog that
// cannot be shown is passed over.
void show_missing_runtime_dialog();

}  // namespace bm::host
