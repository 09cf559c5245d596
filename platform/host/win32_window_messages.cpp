// The window procedures of a Win32Window: the frame's non-client messages,
// the window events the page is told of, and the subclass that keeps the web
// view matched to its window.
#include <windows.h>
#include <windowsx.h>
#include <shellapi.h>

#include <cmath>
#include <string_view>

#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

LRESULT Win32Window::on_nccalcsize(WPARAM wp, LPARAM lp) {
  if (spec_.decorations || wp == 0) return DefWindowProcW(hwnd_, WM_NCCALCSIZE, wp, lp);
  auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
  frame::NcState state;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  state.maximized = GetWindowPlacement(hwnd_, &placement) && placement.showCmd == SW_SHOWMAXIMIZED;
  state.shadow = spec_.shadow;
  if (state.maximized) {
    if (HMONITOR monitor = MonitorFromRect(&params->rgrc[0], MONITOR_DEFAULTTONULL)) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      if (GetMonitorInfoW(monitor, &info)) {
        state.work_area = from_rect(info.rcWork);
        if (installed_) {
          auto bar_at = [&](UINT edge) {
            APPBARDATA data{};
            data.cbSize = sizeof data;
            data.uEdge = edge;
            return SHAppBarMessage(ABM_GETAUTOHIDEBAR, &data) != 0;
          };
          state.auto_hide = {bar_at(ABE_LEFT), bar_at(ABE_TOP), bar_at(ABE_RIGHT), bar_at(ABE_BOTTOM)};
        }
      }
    }
  } else if (spec_.shadow) {
    state.insets = insets_at(window_dpi(hwnd_));
  }
  params->rgrc[0] = to_rect(frame::client_rect(from_rect(params->rgrc[0]), state));
  return 0;
}

LRESULT Win32Window::on_nchittest(WPARAM wp, LPARAM lp) {
  if (spec_.decorations || !spec_.resizable || IsZoomed(hwnd_)) return DefWindowProcW(hwnd_, WM_NCHITTEST, wp, lp);
  const UINT dpi = window_dpi(hwnd_);
  POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  frame::Hit hit = frame::Hit::Default;
  if (spec_.shadow) {
    RECT client;
    if (ScreenToClient(hwnd_, &pt) && GetClientRect(hwnd_, &client))
      hit = frame::hit_test_shadow(pt.x, pt.y, client.right - client.left, metric(SM_CYFRAME, dpi));
  } else {
    RECT window;
    if (GetWindowRect(hwnd_, &window))
      hit = frame::hit_test_borders(pt.x, pt.y, from_rect(window), metric(SM_CXFRAME, dpi), metric(SM_CYFRAME, dpi));
  }
  if (hit == frame::Hit::Default) return DefWindowProcW(hwnd_, WM_NCHITTEST, wp, lp);
  return static_cast<LRESULT>(hit);
}

LRESULT Win32Window::on_getminmaxinfo(LPARAM lp) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lp);
  const UINT dpi = window_dpi(hwnd_);
  auto bound = [&](const std::optional<std::pair<double, double>>& logical, int sys_x, int sys_y) -> POINT {
    frame::Size fallback{GetSystemMetrics(sys_x), GetSystemMetrics(sys_y)};
    if (frameless_shadow()) {
      auto s = frame::track_size(logical, fallback, dpi, insets_at(dpi));
      return {s.width, s.height};
    }
    auto inner = frame::track_size(logical, fallback, dpi, {});
    RECT r{0, 0, inner.width, inner.height};
    DWORD s = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE));
    if (!spec_.decorations) s &= ~static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME);
    DWORD ex = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE));
    if (sys().adjust_for_dpi) sys().adjust_for_dpi(&r, s, GetMenu(hwnd_) != nullptr, ex, dpi);
    else AdjustWindowRectEx(&r, s, GetMenu(hwnd_) != nullptr, ex);
    return {r.right - r.left, r.bottom - r.top};
  };
  info->ptMinTrackSize = bound(spec_.min_size, SM_CXMINTRACK, SM_CYMINTRACK);
  info->ptMaxTrackSize = bound(spec_.max_size, SM_CXMAXTRACK, SM_CYMAXTRACK);
  return 0;
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    // The window arrives with the creation call, ahead of the first
    // non-client calculation.
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* w = static_cast<Win32Window*>(cs->lpCreateParams);
    w->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
  }
  auto* w = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_NCCALCSIZE: return w->on_nccalcsize(wp, lp);
    case WM_NCHITTEST: return w->on_nchittest(wp, lp);
    case WM_GETMINMAXINFO: return w->on_getminmaxinfo(lp);
    case WM_SIZE: {
      w->minimized_ = wp == SIZE_MINIMIZED;
      w->update_size();
      // The client size, as inner_size and the Linux host give it.
      RECT r;
      if (w->installed_ && GetClientRect(hwnd, &r))
        w->report_resized(static_cast<std::uint32_t>(r.right), static_cast<std::uint32_t>(r.bottom));
      break;
    }
    case WM_MOVE: {
      RECT r;
      if (w->installed_ && GetWindowRect(hwnd, &r)) w->report_moved(r.left, r.top);
      break;
    }
    case WM_ACTIVATE:
      // The window's activation, not its keyboard focus: the focus moving
      // into the web view's window leaves the window active.
      w->report_focus(LOWORD(wp) != WA_INACTIVE);
      break;
    case WM_SHOWWINDOW: w->visible_ = wp != 0; break;
    case WM_DPICHANGED: {
      w->dpi_ = HIWORD(wp);
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      RECT client{};
      GetClientRect(hwnd, &client);
      w->report_scale(HIWORD(wp) / 96.0, static_cast<std::uint32_t>(client.right),
                      static_cast<std::uint32_t>(client.bottom));
      return 0;
    }
    case WM_SETTINGCHANGE:
      // The colour settings changed: the frame follows them. The system sends
      // this for any of them (accent, contrast, a theme set again), so the
      // page is told only when the theme itself changed.
      if (lp && std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == L"ImmersiveColorSet") {
        const bool dark = w->apply_dark_frame();
        if (dark != w->dark_) {
          w->dark_ = dark;
          w->report_theme(dark);
        }
      }
      break;
    case WM_COMMAND:
      // An item of the menu bar, chosen (0) or by its shortcut (1): its
      // handler runs later, outside the menu's own message handling, as a
      // pop-up's does.
      if (HIWORD(wp) <= 1 && lp == 0 && w->menu_) {
        if (auto activate = w->menu_->activate(LOWORD(wp))) w->host_->tasks.post(std::move(activate));
        return 0;
      }
      break;
    case WM_CLOSE:
      if (!w->close_allowed()) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: w->on_destroyed(); return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK Win32Window::host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Keeps the web view matched to its window: size, position and focus. A
// subclass in front of the window's own procedure, set through GWLP_WNDPROC
// rather than the common controls' subclass calls, so that those controls
// (whose loading makes their window classes and theming) stay out of start-up.
LRESULT CALLBACK Win32Window::subclass_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (auto* w = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    switch (msg) {
      case WM_SIZE:
        if (wp != SIZE_MINIMIZED) w->resize_webview();
        break;
      case WM_MOVE:
      case WM_MOVING:
        if (w->controller_) w->controller_->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
      case WM_ENTERSIZEMOVE:
        if (w->controller_) w->controller_->MoveFocus(wv2::kMoveFocusProgrammatic);
        break;
      default: break;
    }
  }
  return CallWindowProcW(window_proc, hwnd, msg, wp, lp);
}

void Win32Window::update_size() {
  RECT r;
  if (!GetClientRect(hwnd_, &r)) return;
  const double scale = window_dpi(hwnd_) / 96.0;
  dpi_ = window_dpi(hwnd_);
  std::lock_guard lock(mu_);
  size_ = {static_cast<int>(std::lround((r.right - r.left) / scale)),
           static_cast<int>(std::lround((r.bottom - r.top) / scale))};
}

void Win32Window::resize_webview() {
  RECT r;
  if (!GetClientRect(hwnd_, &r)) return;
  if (host_hwnd_) SetWindowPos(host_hwnd_, nullptr, 0, 0, r.right, r.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  if (controller_) controller_->put_Bounds({0, 0, r.right, r.bottom});
  place_resize_strip();
}

namespace {
constexpr const wchar_t* kResizeStripClass = L"Resize Strip";
}  // namespace

// The top edge of a frameless window with a shadow has no inset strip: its
// resize band lies inside the client area, which the web view's windows
// cover. The mouse goes to the window under the cursor, the browser's, which
// belongs to another process and answers it as page; so a window of this
// thread lies above them along that band and answers as the window does.
// It paints nothing: the page shows through.
void Win32Window::create_resize_strip() {
  if (!frameless_shadow() || !spec_.resizable) return;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = strip_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kResizeStripClass;
  RegisterClassExW(&wc);
  strip_hwnd_ = CreateWindowExW(0, kResizeStripClass, L"", WS_CHILD, 0, 0, 0, 0, hwnd_, nullptr, instance, nullptr);
  place_resize_strip();
}

// Over the band that WM_NCHITTEST answers as the top edge, and only while
// it does so: not while the window is maximised.
void Win32Window::place_resize_strip() {
  if (!strip_hwnd_) return;
  RECT r;
  if (!GetClientRect(hwnd_, &r)) return;
  const bool shown = !IsZoomed(hwnd_) && !IsIconic(hwnd_);
  const int band = metric(SM_CYFRAME, window_dpi(hwnd_)) + 1;
  SetWindowPos(strip_hwnd_, HWND_TOP, 0, 0, r.right, band, SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

LRESULT CALLBACK Win32Window::strip_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  HWND top = GetParent(hwnd);
  switch (msg) {
    case WM_NCHITTEST:
      // The window's own answer for the point: the top edge.
      return top ? SendMessageW(top, WM_NCHITTEST, wp, lp) : HTNOWHERE;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTTOP) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
        return TRUE;
      }
      break;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // The window's own handling: a press sizes it from the top, a double
      // press stretches it to the screen's height.
      if (top) return SendMessageW(top, msg, wp, lp);
      break;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace bm::host::win32
