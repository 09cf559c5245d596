// The native window of a Win32Window: its class, creation and frame, its
// styles and dark frame, the states a page asks about, and the operations
// carried to the main thread.
#include <windows.h>
#include <dwmapi.h>

#include <algorithm>

#include "platform/host/thread_rule.hpp"
#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

namespace {
constexpr const wchar_t* kWindowClass = L"Window Class";
}  // namespace

Win32Window::Win32Window(WindowSpec spec, std::shared_ptr<HostShared> host)
    : WindowBase(std::move(spec)), host_(std::move(host)) {}
Win32Window::~Win32Window() = default;

Status Win32Window::build() {
  self_ = shared_from_this();
  auto status = create_native_window();
  if (status) status = create_webview();
  if (!status) {
    if (hwnd_) DestroyWindow(hwnd_);
    self_.reset();
    return status;
  }
  if (spec_.visible) show();
  return {};
}

void Win32Window::on_main(std::function<void(Win32Window&)> op) {
  std::weak_ptr<Win32Window> weak = weak_from_this();
  host_->run_on_main([weak, op = std::move(op)] {
    auto self = weak.lock();
    if (self && self->hwnd_) op(*self);
  });
}

DWORD Win32Window::style() const {
  DWORD s = WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  if (spec_.resizable) s |= WS_THICKFRAME;
  if (shown_) s |= WS_VISIBLE;
  return s;
}

Status Win32Window::create_native_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_OWNDC;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);  // a class already registered serves as it is

  // No position: the primary monitor is the reference.
  const UINT dpi = monitor_dpi(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY));
  double w = spec_.width, h = spec_.height;
  if (spec_.min_size) w = std::max(w, spec_.min_size->first), h = std::max(h, spec_.min_size->second);
  if (spec_.max_size) w = std::min(w, spec_.max_size->first), h = std::min(h, spec_.max_size->second);
  frame::Size inner{frame::to_physical(w, dpi), frame::to_physical(h, dpi)};
  frame::Size outer = inner;
  if (spec_.decorations) {
    RECT r{0, 0, inner.width, inner.height};
    AdjustWindowRectEx(&r, style(), FALSE, ex_style());
    outer = {r.right - r.left, r.bottom - r.top};
  } else if (spec_.shadow) {
    outer = frame::outer_size(inner, insets_at(dpi));
  }
  CreateWindowExW(ex_style(), kWindowClass, wide(spec_.title).c_str(), style(), CW_USEDEFAULT, CW_USEDEFAULT,
                  outer.width, outer.height, nullptr, nullptr, instance, this);
  if (!hwnd_) return fail("failed to create the window: " + ::bm::win32::last_error_text());
  installed_ = true;
  dpi_ = window_dpi(hwnd_);
  title_ = spec_.title;

  if (spec_.transparent) {
    GdiObject<HRGN> region(CreateRectRgn(0, 0, -1, -1));
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = region.get();
    blur.fTransitionOnMaximized = FALSE;
    DwmEnableBlurBehindWindow(hwnd_, &blur);  // a failure leaves the window opaque
  }
  if (spec_.icon && spec_.icon->rgba) {
    // The window's own icon, for its title bar, the taskbar and Alt+Tab.
    const std::size_t bytes = std::size_t{spec_.icon->width} * spec_.icon->height * 4;
    icon_ = rgba_icon({spec_.icon->rgba, bytes}, spec_.icon->width, spec_.icon->height);
    if (icon_) {
      SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
    }
  }
  dark_ = apply_dark_frame();
  apply_styles();
  RedrawWindow(hwnd_, nullptr, nullptr, RDW_INTERNALPAINT);
  return {};
}

// The colour scheme applications are asked to use; light where the system
// has no dark frames or high contrast is on.
bool Win32Window::theme_is_dark() {
  if (windows_build() < 17134) return false;  // no dark frames before this build
  DWORD light = 1, size = sizeof light;
  bool dark;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) == ERROR_SUCCESS)
    dark = light == 0;
  else dark = sys().apps_use_dark && sys().apps_use_dark();
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
      (contrast.dwFlags & HCF_HIGHCONTRASTON))
    dark = false;
  return dark;
}

bool Win32Window::apply_dark_frame() {
  const std::uint32_t build = windows_build();
  if (build < 17134) return false;
  const bool dark = theme_is_dark();
  BOOL value = dark ? TRUE : FALSE;
  if (build >= 17763) {
    DwmSetWindowAttribute(hwnd_, build < 18986 ? 19 : 20, &value, sizeof value);
  } else {
    SetPropW(hwnd_, L"UseImmersiveDarkModeColors", reinterpret_cast<HANDLE>(static_cast<INT_PTR>(value)));
  }
  return dark;
}

// Sets the styles of the current flags and has the frame recalculated.
void Win32Window::apply_styles() {
  if (IsIconic(hwnd_)) return;
  SetWindowLongW(hwnd_, GWL_STYLE, static_cast<LONG>(style()));
  SetWindowLongW(hwnd_, GWL_EXSTYLE, static_cast<LONG>(ex_style()));
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
}

void Win32Window::show() {
  shown_ = true;
  ShowWindow(hwnd_, spec_.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
  apply_styles();
  visible_ = true;
  update_size();
}

void Win32Window::on_destroyed() {
  if (menu_) SetMenu(hwnd_, nullptr);  // the menu is ours to destroy
  host_->accelerators.erase(hwnd_);
  menu_.reset();
  if (controller_) controller_->Close();
  controller_ = Com<wv2::ICoreWebView2Controller>();
  webview_ = Com<wv2::ICoreWebView2>();
  env_ = Com<wv2::ICoreWebView2Environment>();
  hwnd_ = nullptr;
  host_hwnd_ = nullptr;
  strip_hwnd_ = nullptr;
  visible_ = false;
  auto keep = std::move(self_);  // released at the end of this handler
  report_closed();
}

void Win32Window::set_title(const std::string& title) {
  on_main([title](Win32Window& w) {
    SetWindowTextW(w.hwnd_, wide(title).c_str());
    std::lock_guard lock(w.mu_);
    w.title_ = title;
  });
}

void Win32Window::focus() {
  on_main([](Win32Window& w) {
    if (!IsWindowVisible(w.hwnd_) || IsIconic(w.hwnd_)) return;
    // Windows refuses a process that is not in the foreground (the browser
    // is, during sign-in); a key press of ours, Alt down and up, makes this
    // one the last to have had input, and the request is then made again.
    if (!SetForegroundWindow(w.hwnd_)) {
      INPUT alt[2]{};
      alt[0].type = alt[1].type = INPUT_KEYBOARD;
      alt[0].ki.wVk = alt[1].ki.wVk = VK_MENU;
      alt[1].ki.dwFlags = KEYEVENTF_KEYUP;
      SendInput(2, alt, sizeof(INPUT));
      SetForegroundWindow(w.hwnd_);
    }
    if (w.controller_) w.controller_->MoveFocus(wv2::kMoveFocusProgrammatic);
  });
}

void Win32Window::minimize() {
  on_main([](Win32Window& w) { ShowWindow(w.hwnd_, SW_MINIMIZE); });
}

void Win32Window::toggle_maximize() {
  on_main([](Win32Window& w) { ShowWindow(w.hwnd_, IsZoomed(w.hwnd_) ? SW_RESTORE : SW_MAXIMIZE); });
}

void Win32Window::start_dragging() {
  on_main([](Win32Window& w) {
    POINT pt;
    GetCursorPos(&pt);
    ReleaseCapture();
    PostMessageW(w.hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
  });
}

void Win32Window::close() {
  on_main([](Win32Window& w) { PostMessageW(w.hwnd_, WM_CLOSE, 0, 0); });
}

WindowGeometry Win32Window::geometry() const {
  BM_REQUIRE_MAIN_THREAD(*host_);
  if (!hwnd_) return {};
  return win32::geometry(hwnd_, host_hwnd_);
}

bool Win32Window::state(WindowState which) const {
  BM_REQUIRE_MAIN_THREAD(*host_);
  if (!hwnd_) return which == WindowState::Closable;
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE));
  switch (which) {
    case WindowState::AlwaysOnTop: return (GetWindowLongW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    case WindowState::Closable: {
      HMENU system = GetSystemMenu(hwnd_, FALSE);
      if (!system) return true;
      const UINT close = GetMenuState(system, SC_CLOSE, MF_BYCOMMAND);
      return close == static_cast<UINT>(-1) || !(close & (MF_GRAYED | MF_DISABLED));
    }
    // Frameless windows keep the caption style and drop the frame in the
    // non-client calculation.
    case WindowState::Decorated: return spec_.decorations;
    case WindowState::Enabled: return IsWindowEnabled(hwnd_) != FALSE;
    case WindowState::Focused: return GetForegroundWindow() == hwnd_;
    case WindowState::Fullscreen: {
      // Covering its whole monitor, not merely the work area as when maximised.
      if (IsIconic(hwnd_) || IsZoomed(hwnd_)) return false;
      MONITORINFO info{};
      info.cbSize = sizeof info;
      RECT r;
      HMONITOR m = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL);
      return m && GetMonitorInfoW(m, &info) && GetWindowRect(hwnd_, &r) && EqualRect(&r, &info.rcMonitor);
    }
    case WindowState::Maximizable: return (style & WS_MAXIMIZEBOX) != 0;
    case WindowState::Maximized: return IsZoomed(hwnd_) != FALSE;
    case WindowState::Minimizable: return (style & WS_MINIMIZEBOX) != 0;
    case WindowState::Minimized: return IsIconic(hwnd_) != FALSE;
    case WindowState::Resizable: return (style & WS_THICKFRAME) != 0;
    case WindowState::Visible: return IsWindowVisible(hwnd_) != FALSE;
  }
  return false;
}

void Win32Window::set_maximized(bool maximized) {
  BM_REQUIRE_MAIN_THREAD(*host_);
  if (!hwnd_) return;
  if (maximized) ShowWindow(hwnd_, SW_MAXIMIZE);
  else if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
}

bool Win32Window::dark_theme() const {
  BM_REQUIRE_MAIN_THREAD(*host_);
  return theme_is_dark();
}

std::optional<Monitor> Win32Window::current_monitor() const {
  BM_REQUIRE_MAIN_THREAD(*host_);
  if (!hwnd_) return std::nullopt;
  return monitor_of(hwnd_);
}

}  // namespace bm::host::win32
