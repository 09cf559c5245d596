/*
 * Shows an error task dialog saying the WebView2 runtime is missing, with a link to its download
 * page. TaskDialogIndirect is looked up in comctl32 at run time rather than linked, and
 * on_dialog_event opens a clicked link with the shell.
 */
#include "platform/host/win32_runtime_dialog.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

namespace bm::host {
namespace {

// For TDN_HYPERLINK_CLICKED the lparam carries the link's HREF, here the download address, which
// ShellExecuteW opens in the default browser.
HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

}  // namespace

void show_missing_runtime_dialog() {
  const std::wstring url = kRuntimeDownloadUrl;
  const std::wstring content =
      L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A HREF=\"" + url +
      L"\">" + url +
      L"</A>\n\nYou may have it installed on another user account, but it is not available for "
      L"this one.\n";
  // The task dialog lives in version 6 of the common controls; without it
  // there is no dialog to show.
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  // Any lookup failure returns quietly: no dialog is shown.
  if (!comctl) return;
  auto task_dialog =
      reinterpret_cast<TaskDialogFn>(reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
  if (!task_dialog) return;
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog_event;
  // Blocks until the user closes the dialog; which button was pressed is not asked for.
  task_dialog(&config, nullptr, nullptr, nullptr);
}

}  // namespace bm::host
