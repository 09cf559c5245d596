// System functions that older Windows versions lack, and what the host reads
// through them: the system's build, DPI and the metrics at a DPI.
#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

using ::bm::win32::system_function;

// Each system function is resolved once, on the first call, inside a static initializer that C++
// runs only once even when several threads call at the same time. A null member means that DLL
// lacks the export, and each caller in this file checks for null before calling.
const SystemCalls& sys() {
  static const SystemCalls calls = [] {
    SystemCalls c;
    c.dpi_for_window = system_function<decltype(c.dpi_for_window)>(L"user32.dll", "GetDpiForWindow");
    c.metrics_for_dpi = system_function<decltype(c.metrics_for_dpi)>(L"user32.dll", "GetSystemMetricsForDpi");
    c.adjust_for_dpi = system_function<decltype(c.adjust_for_dpi)>(L"user32.dll", "AdjustWindowRectExForDpi");
    c.dpi_for_monitor = system_function<decltype(c.dpi_for_monitor)>(L"shcore.dll", "GetDpiForMonitor");
    c.rtl_get_version = system_function<decltype(c.rtl_get_version)>(L"ntdll.dll", "RtlGetVersion");
    c.apps_use_dark = system_function<decltype(c.apps_use_dark)>(L"uxtheme.dll", MAKEINTRESOURCEA(132));
    return c;
  }();
  return calls;
}

// Reads the build once and caches it. When RtlGetVersion is absent or returns a nonzero status,
// the result is 0, and insets_at passes that 0 on unchanged.
std::uint32_t windows_build() {
  static const std::uint32_t build = [] {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (sys().rtl_get_version && sys().rtl_get_version(&info) == 0)
      return static_cast<std::uint32_t>(info.dwBuildNumber);
    return std::uint32_t{0};
  }();
  return build;
}

// Tries three ways in turn and stops at the first that succeeds: per monitor version 2, then per
// monitor, then the system-wide awareness of SetProcessDPIAware.
void become_dpi_aware() {
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = system_function<ContextFn>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;  // per monitor, version 2
  }
  using AwarenessFn = HRESULT(WINAPI*)(int);
  if (auto set_awareness = system_function<AwarenessFn>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(2))) return;  // per monitor
  }
  SetProcessDPIAware();
}

// Returns only the horizontal DPI. It falls back to 96 when shcore lacks the function or the call
// gives anything but S_OK.
UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 96, y = 96;
  if (!sys().dpi_for_monitor || sys().dpi_for_monitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y) != S_OK) return 96;
  return x;
}

// Falls back step by step: the window's own DPI, then its nearest monitor's, then the screen's
// LOGPIXELSX when the process is DPI aware, and otherwise 96. For example, a screen at 150%
// reports 144 through LOGPIXELSX.
UINT window_dpi(HWND hwnd) {
  if (sys().dpi_for_window) {
    UINT dpi = sys().dpi_for_window(hwnd);
    return dpi ? dpi : 96;
  }
  if (sys().dpi_for_monitor) {
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    return monitor ? monitor_dpi(monitor) : 96;
  }
  if (IsProcessDPIAware()) {
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
  }
  return 96;
}

// Without GetSystemMetricsForDpi, the plain GetSystemMetrics answer ignores dpi.
int metric(int index, UINT dpi) {
  return sys().metrics_for_dpi ? sys().metrics_for_dpi(index, dpi) : GetSystemMetrics(index);
}

frame::Insets insets_at(UINT dpi) {
  return frame::frame_insets(dpi, metric(SM_CXFRAME, dpi), metric(SM_CXPADDEDBORDER, dpi), windows_build());
}

}  // namespace bm::host::win32
