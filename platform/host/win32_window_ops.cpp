// Window geometry, monitors, the pointer and the known folders on Windows.
// The process is per-monitor DPI aware, so the system reports physical
// pixels, as the page gets them.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

namespace {

Point origin(const RECT& r) { return {r.left, r.top}; }
// Width and height from a RECT whose right and bottom edges are exclusive; {10, 20, 110, 70} gives
// 100 by 50.
Size extent(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }

// Callback for EnumDisplayMonitors: `data` is the vector address that monitor_handles passes as
// the LPARAM, and returning TRUE keeps the enumeration going to the last monitor.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
  return TRUE;
}

std::vector<HMONITOR> monitor_handles() {
  std::vector<HMONITOR> out;
  EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

// The string is freed whether or not the call succeeded, and CoTaskMemFree accepts the null left
// by a failure; a failure or an empty path both give none.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && path && *path) out = std::filesystem::path(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

// When GetMonitorInfoW fails, the default Monitor comes back unfilled. rcMonitor is the whole
// screen area and rcWork leaves out the taskbar. The scale is the DPI over 96, so 144 DPI gives
// 1.5.
Monitor monitor_record(HMONITOR monitor) {
  Monitor m;
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return m;
  if (info.szDevice[0]) m.name = narrow(info.szDevice);
  m.size = extent(info.rcMonitor);
  m.position = origin(info.rcMonitor);
  m.work_area_size = extent(info.rcWork);
  m.work_area_position = origin(info.rcWork);
  m.scale_factor = monitor_dpi(monitor) / 96.0;
  return m;
}

std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  for (HMONITOR m : monitor_handles()) out.push_back(monitor_record(m));
  return out;
}

// The smaller MONITORINFO is enough here because cbSize tells the system which struct it got; only
// the flags are read. A monitor whose query fails is skipped, and none is returned if no monitor
// carries the primary flag.
std::optional<Monitor> primary_monitor() {
  for (HMONITOR m : monitor_handles()) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(m, &info) && (info.dwFlags & MONITORINFOF_PRIMARY)) return monitor_record(m);
  }
  return std::nullopt;
}

std::optional<Monitor> monitor_of(HWND window) {
  // MONITOR_DEFAULTTONULL gives null for a window on no monitor, rather than the nearest one.
  HMONITOR m = MonitorFromWindow(window, MONITOR_DEFAULTTONULL);
  if (!m) return std::nullopt;
  return monitor_record(m);
}

Result<Point> cursor_position() {
  POINT pt;
  if (!GetCursorPos(&pt)) return fail("failed to get the cursor position: " + ::bm::win32::last_error_text());
  return Point{pt.x, pt.y};
}

// The outer rectangle includes the frame. The inner position is the client origin converted to
// screen coordinates, and the view's rectangle is given relative to the client area. The rects
// start zeroed.
WindowGeometry geometry(HWND window, HWND view) {
  WindowGeometry g;
  g.scale_factor = window_dpi(window) / 96.0;
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  POINT corner{0, 0};
  ClientToScreen(window, &corner);
  g.outer_position = origin(outer);
  g.outer_size = extent(outer);
  g.inner_position = {corner.x, corner.y};
  g.inner_size = extent(client);
  if (view) {
    RECT r{};
    GetWindowRect(view, &r);
    // Both corners into client coordinates, so a mirrored layout stays right.
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
    g.webview_position = origin(r);
    g.webview_size = extent(r);
  } else {
    // Without a separate view, the page fills the client area, and webview_position keeps
    // WindowGeometry's default.
    g.webview_size = g.inner_size;
  }
  return g;
}

std::optional<std::filesystem::path> user_folder(UserFolder which) {
  switch (which) {
    case UserFolder::Music: return known_folder(FOLDERID_Music);
    case UserFolder::LocalData: return known_folder(FOLDERID_LocalAppData);
    case UserFolder::RoamingData: return known_folder(FOLDERID_RoamingAppData);
    case UserFolder::Documents: return known_folder(FOLDERID_Documents);
    case UserFolder::Downloads: return known_folder(FOLDERID_Downloads);
    case UserFolder::Pictures: return known_folder(FOLDERID_Pictures);
    case UserFolder::Public: return known_folder(FOLDERID_Public);
    case UserFolder::Videos: return known_folder(FOLDERID_Videos);
    case UserFolder::Desktop: return known_folder(FOLDERID_Desktop);
    case UserFolder::Home: return known_folder(FOLDERID_Profile);
    case UserFolder::Templates: return known_folder(FOLDERID_Templates);
    case UserFolder::Temp: {
      wchar_t buf[MAX_PATH + 1];
      // GetTempPathW returns the length without the terminator, or the size it would need when the
      // buffer is too small, so n > MAX_PATH means it did not fit.
      DWORD n = GetTempPathW(MAX_PATH + 1, buf);
      if (n == 0 || n > MAX_PATH) return std::nullopt;
      std::wstring path(buf, n);
      // The system answers with a trailing separator; the other folders have none.
      if (path.size() > 3 && path.back() == L'\\') path.pop_back();
      return std::filesystem::path(path);
    }
  }
  // Reached only for a value outside the listed cases.
  return std::nullopt;
}

}  // namespace bm::host::win32
