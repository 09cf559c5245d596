// The Windows host: Win32 windows with WebView2 web views.
#include <windows.h>
#include <windowsx.h>
#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>  // std::error_code
#include <thread>

#include "platform/host/frame.hpp"
#include "platform/host/host.hpp"
#include "platform/host/win32_com.hpp"
#include "platform/host/win32_internal.hpp"
#include "platform/host/win32_loader.hpp"
#include "platform/host/win32_runtime_dialog.hpp"
#include "platform/host/window_base.hpp"

namespace bm::host {

namespace {

using win32::Com;
using win32::handler;
using win32::narrow;
using win32::take;
using win32::wide;
using namespace wv2;

constexpr const wchar_t* kWindowClass = L"Window Class";
constexpr const wchar_t* kWebViewHostClass = L"Web View Host";
constexpr const wchar_t* kReceiverClass = L"Host Task Receiver";
constexpr UINT kRunTasks = WM_APP + 0x31;
constexpr const char* kDefaultBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";
constexpr const char* kNoRuntime = "Could not find the webview runtime, make sure it is installed";

// ---------------------------------------------------------------------------
// System functions that older Windows versions lack, looked up once.

using ::bm::win32::system_function;

struct SystemCalls {
  UINT(WINAPI* dpi_for_window)(HWND) = system_function<decltype(dpi_for_window)>(L"user32.dll", "GetDpiForWindow");
  int(WINAPI* metrics_for_dpi)(int, UINT) = system_function<decltype(metrics_for_dpi)>(L"user32.dll", "GetSystemMetricsForDpi");
  BOOL(WINAPI* adjust_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT) =
      system_function<decltype(adjust_for_dpi)>(L"user32.dll", "AdjustWindowRectExForDpi");
  HRESULT(WINAPI* dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) =
      system_function<decltype(dpi_for_monitor)>(L"shcore.dll", "GetDpiForMonitor");
  LONG(WINAPI* rtl_get_version)(OSVERSIONINFOW*) = system_function<decltype(rtl_get_version)>(L"ntdll.dll", "RtlGetVersion");
  // The system's own answer to whether applications use the dark theme.
  bool(WINAPI* apps_use_dark)() = system_function<decltype(apps_use_dark)>(L"uxtheme.dll", MAKEINTRESOURCEA(132));
};

const SystemCalls& sys() {
  static const SystemCalls calls;
  return calls;
}

std::uint32_t windows_build() {
  static const std::uint32_t build = [] {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (sys().rtl_get_version && sys().rtl_get_version(&info) == 0) return static_cast<std::uint32_t>(info.dwBuildNumber);
    return std::uint32_t{0};
  }();
  return build;
}

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 96, y = 96;
  if (!sys().dpi_for_monitor || sys().dpi_for_monitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y) != S_OK) return 96;
  return x;
}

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

int metric(int index, UINT dpi) {
  return sys().metrics_for_dpi ? sys().metrics_for_dpi(index, dpi) : GetSystemMetrics(index);
}

frame::Insets insets_at(UINT dpi) {
  return frame::frame_insets(dpi, metric(SM_CXFRAME, dpi), metric(SM_CXPADDEDBORDER, dpi), windows_build());
}

RECT to_rect(const frame::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
frame::Rect from_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// ---------------------------------------------------------------------------
// The main thread's task queue, served by a hidden message-only window.

class TaskQueue {
 public:
  bool start() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc_;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kReceiverClass;
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, kReceiverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    return hwnd_ != nullptr;
  }
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    PostMessageW(hwnd_, kRunTasks, 0, 0);
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  static LRESULT CALLBACK proc_(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == kRunTasks) {
      if (auto* q = reinterpret_cast<TaskQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) q->drain();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

struct HostShared {
  std::thread::id main_thread;
  TaskQueue tasks;
  bool runtime_installed = false;
  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  void run_on_main(std::function<void()> task) {
    if (on_main()) task();
    else tasks.post(std::move(task));
  }
};

// Waits for an asynchronous completion by pumping the thread's messages; other
// windows' messages are handled meanwhile. False on WM_QUIT or a failed wait.
template <class Done>
bool pump_until(Done done) {
  MSG msg;
  while (!done()) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));  // the loop above still ends
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Environment options given to the runtime.

class EnvironmentOptions final : public win32::ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  EnvironmentOptions(std::wstring arguments, std::wstring language)
      : arguments_(std::move(arguments)), language_(std::move(language)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return give(arguments_, v); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override { return keep(arguments_, v); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override { return give(language_, v); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override { return keep(language_, v); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return give(target_, v); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override { return keep(target_, v); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = sso_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override {
    sso_ = v;
    return S_OK;
  }

 private:
  static HRESULT give(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = win32::co_copy(s);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT keep(std::wstring& s, LPCWSTR v) {
    s = v ? v : L"";
    return S_OK;
  }
  std::wstring arguments_, language_, target_;
  BOOL sso_ = FALSE;
};

std::wstring ui_language() {
  wchar_t name[32] = L"";
  if (!LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, 32, LOCALE_ALLOW_NEUTRAL_NAMES))
    return {};
  return name;
}

bool automation_requested() {
  wchar_t value[8];
  DWORD n = GetEnvironmentVariableW(L"KELVO_WEBVIEW_AUTOMATION", value, 8);
  return n == 4 && std::wstring_view(value, 4) == L"true";
}

// ---------------------------------------------------------------------------
// Web-resource requests and their replies.

const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    default: return "";
  }
}

bool header_safe(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

// "Name: value" lines; a name or value that could end a line is left out
// rather than let it add headers of its own.
std::wstring header_lines(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (name.empty() || !header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos) continue;
    if (!out.empty()) out += "\r\n";
    out += name + ": " + value;
  }
  return wide(out);
}

Result<std::string> read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char buf[16384];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buf, sizeof buf, &got);
    if (FAILED(hr)) return fail("failed to read the request body");
    out.append(buf, got);
    if (hr == S_FALSE || got == 0) break;
  }
  return out;
}

bool valid_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f || std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

Result<SchemeRequest> convert_request(ICoreWebView2WebResourceRequest* request) {
  SchemeRequest out;
  LPWSTR text = nullptr;
  if (FAILED(request->get_Method(&text))) return fail("invalid method");
  out.method = take(text);
  if (!valid_token(out.method)) return fail("invalid HTTP method");
  if (FAILED(request->get_Uri(&text))) return fail("invalid uri");
  out.url = take(text);
  Com<ICoreWebView2HttpRequestHeaders> headers;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers) {
    Com<ICoreWebView2HttpHeadersCollectionIterator> it;
    if (SUCCEEDED(headers->GetIterator(it.put())) && it) {
      BOOL has = FALSE;
      it->get_HasCurrentHeader(&has);
      while (has) {
        LPWSTR name = nullptr, value = nullptr;
        if (FAILED(it->GetCurrentHeader(&name, &value))) return fail("invalid header");
        std::string n = take(name), v = take(value);
        if (!valid_token(n) || !header_safe(v)) return fail("invalid HTTP header name or value");
        out.headers.emplace_back(std::move(n), std::move(v));
        BOOL next = FALSE;
        if (FAILED(it->MoveNext(&next))) break;
        has = next;
      }
    }
  }
  Com<IStream> body;
  if (SUCCEEDED(request->get_Content(body.put())) && body) {
    auto bytes = read_stream(body.get());
    if (!bytes) return bytes.error();
    out.body = std::move(bytes).value();
  }
  return out;
}

// One request waiting for its reply. Its COM objects belong to the main
// thread, so they are released there whichever thread lets go of the reply.
struct PendingRequest {
  std::shared_ptr<HostShared> host;
  Com<ICoreWebView2Environment> env;
  Com<ICoreWebView2WebResourceRequestedEventArgs> args;
  Com<ICoreWebView2Deferral> deferral;
  std::atomic<bool> answered{false};

  // A request let go unanswered fails, without the bridge's headers, so the
  // page's fetch settles and it falls back.
  ~PendingRequest() {
    if (!answered && deferral) complete({400, {}, {}});
  }

  void complete(const SchemeResponse& response) {
    Com<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                          static_cast<UINT>(response.body.size())));
    Com<ICoreWebView2WebResourceResponse> reply;
    std::wstring reason = wide(reason_phrase(response.status));
    if (SUCCEEDED(env->CreateWebResourceResponse(stream.get(), response.status, reason.c_str(),
                                                 header_lines(response.headers).c_str(), reply.put())))
      args->put_Response(reply.get());
    deferral->Complete();
  }

  static void release(std::shared_ptr<PendingRequest> self) {
    auto host = self->host;
    if (host->on_main()) return;
    // The last reference leaves on the main thread.
    host->tasks.post([keep = std::move(self)] {});
  }
};

// ---------------------------------------------------------------------------

class Win32Window;

struct WindowRegistry {
  std::mutex mu;
  std::vector<std::weak_ptr<Win32Window>> windows;
};

class Win32Window final : public WindowBase, public std::enable_shared_from_this<Win32Window> {
 public:
  Win32Window(WindowSpec spec, std::shared_ptr<HostShared> host)
      : WindowBase(std::move(spec)), host_(std::move(host)) {}
  ~Win32Window() override = default;

  Status build();

  double scale_factor() const override { return dpi_.load() / 96.0; }

  void navigate(const std::string& url) override {
    on_main([url](Win32Window& w) {
      if (w.webview_) w.webview_->Navigate(wide(url).c_str());
    });
  }
  void eval_in_frame(const FrameRef& frame, const std::string& script) override {
    // Messages come from the top document only; a reply goes to the document
    // that posted, and is dropped once the view has moved on.
    on_main([frame, script](Win32Window& w) {
      if (frame.main_frame && frame.document == w.document_) w.eval(script);
    });
  }
  void eval(const std::string& script) override {
    on_main([script](Win32Window& w) {
      if (!w.webview_) return;
      auto done = handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
      w.webview_->ExecuteScript(wide(script).c_str(), done.get());
    });
  }
  void set_title(const std::string& title) override {
    on_main([title](Win32Window& w) {
      SetWindowTextW(w.hwnd_, wide(title).c_str());
      std::lock_guard lock(w.mu_);
      w.title_ = title;
    });
  }
  void focus() override {
    on_main([](Win32Window& w) {
      if (!IsWindowVisible(w.hwnd_) || IsIconic(w.hwnd_)) return;
      SetForegroundWindow(w.hwnd_);
      if (w.controller_) w.controller_->MoveFocus(kMoveFocusProgrammatic);
    });
  }
  void minimize() override { on_main([](Win32Window& w) { ShowWindow(w.hwnd_, SW_MINIMIZE); }); }
  void toggle_maximize() override {
    on_main([](Win32Window& w) { ShowWindow(w.hwnd_, IsZoomed(w.hwnd_) ? SW_RESTORE : SW_MAXIMIZE); });
  }
  void start_dragging() override {
    on_main([](Win32Window& w) {
      POINT pt;
      GetCursorPos(&pt);
      ReleaseCapture();
      PostMessageW(w.hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
    });
  }
  void close() override { on_main([](Win32Window& w) { PostMessageW(w.hwnd_, WM_CLOSE, 0, 0); }); }

  WindowGeometry geometry() const override {
    if (!hwnd_) return {};
    return win32::geometry(hwnd_, host_hwnd_);
  }
  bool state(WindowState which) const override;
  void set_maximized(bool maximized) override {
    if (!hwnd_) return;
    if (maximized) ShowWindow(hwnd_, SW_MAXIMIZE);
    else if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  }
  bool dark_theme() const override { return theme_is_dark(); }
  std::optional<Monitor> current_monitor() const override {
    if (!hwnd_) return std::nullopt;
    return win32::monitor_of(hwnd_);
  }
  void set_menu(std::optional<MenuSpec> menu) override;
  void popup_menu(MenuSpec menu, std::optional<Point> at) override;

  HWND hwnd() const { return hwnd_; }

 private:
  void on_main(std::function<void(Win32Window&)> op) {
    std::weak_ptr<Win32Window> weak = weak_from_this();
    host_->run_on_main([weak, op = std::move(op)] {
      auto self = weak.lock();
      if (self && self->hwnd_) op(*self);
    });
  }

  DWORD style() const {
    DWORD s = WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    if (spec_.resizable) s |= WS_THICKFRAME;
    if (shown_) s |= WS_VISIBLE;
    return s;
  }
  static DWORD ex_style() { return WS_EX_WINDOWEDGE | WS_EX_ACCEPTFILES | WS_EX_APPWINDOW; }
  bool frameless_shadow() const { return !spec_.decorations && spec_.shadow; }

  Status create_native_window();
  static bool theme_is_dark();
  bool apply_dark_frame();  // true when the frame is dark
  Status create_webview();
  void apply_styles();
  void show();
  void resize_webview();
  void update_size();

  LRESULT on_nccalcsize(WPARAM wp, LPARAM lp);
  LRESULT on_nchittest(WPARAM wp, LPARAM lp);
  LRESULT on_getminmaxinfo(LPARAM lp);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK subclass_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void on_destroyed();

  void serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args);

  std::shared_ptr<HostShared> host_;
  HWND hwnd_ = nullptr, host_hwnd_ = nullptr;
  bool shown_ = false;
  // The full message handling is in place once creation has returned.
  bool installed_ = false;
  Com<ICoreWebView2Environment> env_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
  std::atomic<UINT> dpi_{96};
  std::uint64_t document_ = 1;  // main thread: the top document's number
  std::unique_ptr<win32::NativeMenu> menu_;  // main thread: the menu bar
  std::shared_ptr<Win32Window> self_;  // alive while the native window is
};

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
    case WM_NCCALCSIZE:
      return w->on_nccalcsize(wp, lp);
    case WM_NCHITTEST:
      return w->on_nchittest(wp, lp);
    case WM_GETMINMAXINFO:
      return w->on_getminmaxinfo(lp);
    case WM_SIZE: {
      w->minimized_ = wp == SIZE_MINIMIZED;
      w->update_size();
      RECT r;
      if (w->installed_ && GetWindowRect(hwnd, &r))
        w->report_resized(static_cast<std::uint32_t>(r.right - r.left), static_cast<std::uint32_t>(r.bottom - r.top));
      break;
    }
    case WM_MOVE: {
      RECT r;
      if (w->installed_ && GetWindowRect(hwnd, &r)) w->report_moved(r.left, r.top);
      break;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      w->report_focus(msg == WM_SETFOCUS);
      break;
    case WM_SHOWWINDOW:
      w->visible_ = wp != 0;
      break;
    case WM_DPICHANGED: {
      w->dpi_ = HIWORD(wp);
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      w->report_scale(HIWORD(wp) / 96.0, static_cast<std::uint32_t>(r->right - r->left),
                      static_cast<std::uint32_t>(r->bottom - r->top));
      return 0;
    }
    case WM_SETTINGCHANGE:
      // The colour scheme changed: the frame follows it, and the page is told.
      if (lp && std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == L"ImmersiveColorSet") {
        bool dark = w->apply_dark_frame();
        w->report_theme(dark);
      }
      break;
    case WM_COMMAND:
      // An item of the menu bar: its handler runs later, outside the menu's
      // own message handling, as a pop-up's does.
      if (HIWORD(wp) == 0 && lp == 0 && w->menu_) {
        if (auto activate = w->menu_->activate(LOWORD(wp))) w->host_->tasks.post(std::move(activate));
        return 0;
      }
      break;
    case WM_CLOSE:
      if (!w->close_allowed()) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      w->on_destroyed();
      return 0;
    default:
      break;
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
        if (w->controller_) w->controller_->MoveFocus(kMoveFocusProgrammatic);
        break;
      default:
        break;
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
  size_ = {static_cast<int>(std::lround((r.right - r.left) / scale)), static_cast<int>(std::lround((r.bottom - r.top) / scale))};
}

void Win32Window::resize_webview() {
  RECT r;
  if (!GetClientRect(hwnd_, &r)) return;
  if (host_hwnd_) SetWindowPos(host_hwnd_, nullptr, 0, 0, r.right, r.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  if (controller_) controller_->put_Bounds({0, 0, r.right, r.bottom});
}

void Win32Window::on_destroyed() {
  if (menu_) SetMenu(hwnd_, nullptr);  // the menu is ours to destroy
  menu_.reset();
  if (controller_) controller_->Close();
  controller_ = Com<ICoreWebView2Controller>();
  webview_ = Com<ICoreWebView2>();
  env_ = Com<ICoreWebView2Environment>();
  hwnd_ = nullptr;
  host_hwnd_ = nullptr;
  visible_ = false;
  auto keep = std::move(self_);  // released at the end of this handler
  report_closed();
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
    HRGN region = CreateRectRgn(0, 0, -1, -1);
    DWM_BLURBEHIND blur{};
    blur.dwFlags = DWM_BB_ENABLE | DWM_BB_BLURREGION;
    blur.fEnable = TRUE;
    blur.hRgnBlur = region;
    blur.fTransitionOnMaximized = FALSE;
    DwmEnableBlurBehindWindow(hwnd_, &blur);  // a failure leaves the window opaque
    DeleteObject(region);
  }
  apply_dark_frame();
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
  else
    dark = sys().apps_use_dark && sys().apps_use_dark();
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) && (contrast.dwFlags & HCF_HIGHCONTRASTON))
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

void Win32Window::serve_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return;
  auto converted = convert_request(request.get());
  if (!converted) {
    Com<ICoreWebView2WebResourceResponse> reply;
    if (SUCCEEDED(env_->CreateWebResourceResponse(nullptr, 400, L"Bad Request", wide(converted.message()).c_str(),
                                                  reply.put())))
      args->put_Response(reply.get());
    return;
  }
  const SchemeHandler* serve = nullptr;
  for (const auto& [name, h] : spec_.schemes) {
    const std::string base = "http://" + name + ".localhost/";
    if (converted->url.compare(0, base.size(), base) == 0) serve = &h;
  }
  if (!serve) return;  // not ours: the runtime loads it

  auto pending = std::make_shared<PendingRequest>();
  pending->host = host_;
  pending->env = env_;
  args->AddRef();
  pending->args = Com<ICoreWebView2WebResourceRequestedEventArgs>(args);
  if (FAILED(args->GetDeferral(pending->deferral.put()))) return;
  std::shared_ptr<PendingRequest> holder(pending.get(), [pending](PendingRequest*) mutable {
    PendingRequest::release(std::move(pending));
  });
  SchemeResponder respond = [holder](SchemeResponse response) {
    if (holder->answered.exchange(true)) return;  // replies exactly once
    if (holder->host->on_main()) {
      holder->complete(response);
      return;
    }
    holder->host->tasks.post([holder, response = std::move(response)] { holder->complete(response); });
  };
  (*serve)(*converted, std::move(respond));
}

Status Win32Window::create_webview() {
  // Step 1: the profile folder.
  std::wstring data_folder;
  if (spec_.data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*spec_.data_dir, ec);
    if (ec) return fail("failed to create the web view's data folder " + spec_.data_dir->string() + ": " + ec.message());
    data_folder = spec_.data_dir->wstring();
  }
  // Step 2: the runtime, as found once at start-up.
  if (!host_->runtime_installed) {
    show_missing_runtime_dialog();
    return fail(kNoRuntime);
  }
  const bool automation = automation_requested();
  Com<ICoreWebView2EnvironmentOptions> options(new EnvironmentOptions(wide(kDefaultBrowserArguments), ui_language()));

  // Steps 6 and 7: the environment, then the controller, each awaited by
  // pumping this thread's messages.
  HRESULT env_result = E_PENDING;
  auto on_env = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [&](HRESULT result, ICoreWebView2Environment* created) {
        env_result = result;
        if (SUCCEEDED(result) && created) {
          created->AddRef();
          env_ = Com<ICoreWebView2Environment>(created);
        } else if (SUCCEEDED(result)) {
          env_result = E_FAIL;
        }
        return S_OK;
      });
  HRESULT hr = loader().create_environment(nullptr, data_folder.c_str(), options.get(), on_env.get());
  if (FAILED(hr)) return fail("failed to create the web view environment: " + ::bm::win32::error_text(hr));
  if (!pump_until([&] { return env_result != E_PENDING; }))
    return fail("the web view environment was not created: the event loop ended");
  if (FAILED(env_result))
    return fail("failed to create the web view environment: " + ::bm::win32::error_text(env_result));

  // The web view's own child window, covering the client area.
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = host_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kWebViewHostClass;
  RegisterClassExW(&wc);
  RECT client{};
  GetClientRect(hwnd_, &client);
  host_hwnd_ = CreateWindowExW(0, kWebViewHostClass, L"", WS_CHILD | WS_CLIPCHILDREN | (spec_.visible ? WS_VISIBLE : 0),
                               0, 0, client.right, client.bottom, hwnd_, nullptr, instance, nullptr);
  if (!host_hwnd_) return fail("failed to create the web view's window");
  SetWindowPos(host_hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_proc));

  HRESULT controller_result = E_PENDING;
  auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT result, ICoreWebView2Controller* created) {
        controller_result = result;
        if (SUCCEEDED(result) && created) {
          created->AddRef();
          controller_ = Com<ICoreWebView2Controller>(created);
        } else if (SUCCEEDED(result)) {
          controller_result = E_FAIL;
        }
        return S_OK;
      });
  hr = env_->CreateCoreWebView2Controller(host_hwnd_, on_controller.get());
  if (FAILED(hr)) return fail("failed to create the web view: " + ::bm::win32::error_text(hr));
  if (!pump_until([&] { return controller_result != E_PENDING; }))
    return fail("the web view was not created: the event loop ended");
  if (FAILED(controller_result))
    return fail("failed to create the web view: " + ::bm::win32::error_text(controller_result));
  if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) return fail("failed to reach the web view");

  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(automation ? TRUE : FALSE);
    if (!spec_.user_agent.empty()) {
      if (auto s2 = settings.query<ICoreWebView2Settings2>()) s2->put_UserAgent(wide(spec_.user_agent).c_str());
    }
  }

  // Document scripts, in order. The engine runs them in every frame: it has
  // no mark for the top document alone.
  for (const auto& script : spec_.init_scripts) webview_->AddScriptToExecuteOnDocumentCreated(wide(script.text).c_str(), nullptr);

  EventToken token{};
  std::weak_ptr<Win32Window> weak = weak_from_this();
  for (const auto& scheme : spec_.schemes)
    webview_->AddWebResourceRequestedFilter(wide("http://" + scheme.first + ".localhost/*").c_str(), kResourceContextAll);
  if (!spec_.schemes.empty()) {
    auto on_resource = handler<ICoreWebView2WebResourceRequestedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          if (auto self = weak.lock(); self && args) self->serve_resource(args);
          return S_OK;
        });
    webview_->add_WebResourceRequested(on_resource.get(), &token);
  }
  if (spec_.on_message) {
    auto on_message = handler<ICoreWebView2WebMessageReceivedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          auto self = weak.lock();
          if (!self || !args) return S_OK;
          LPWSTR source = nullptr, text = nullptr;
          if (FAILED(args->get_Source(&source)) || !source) return S_OK;
          std::string from = take(source);
          if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) return S_OK;  // text only
          self->spec_.on_message(PostedMessage{take(text), from, FrameRef{0, self->document_, true}});
          return S_OK;
        });
    webview_->add_WebMessageReceived(on_message.get(), &token);
  }
  if (spec_.on_navigation) {
    auto on_starting = handler<ICoreWebView2NavigationStartingEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          auto self = weak.lock();
          if (!self || !args) return S_OK;
          LPWSTR uri = nullptr;
          if (FAILED(args->get_Uri(&uri))) return S_OK;
          NavigationRequest req{take(uri), true, false};
          if (!self->spec_.on_navigation(req)) args->put_Cancel(TRUE);
          return S_OK;
        });
    webview_->add_NavigationStarting(on_starting.get(), &token);
    auto on_new_window = handler<ICoreWebView2NewWindowRequestedEventHandler>(
        [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          auto self = weak.lock();
          if (!self || !args) return S_OK;
          LPWSTR uri = nullptr;
          if (FAILED(args->get_Uri(&uri))) return S_OK;
          // The engine's own pop-up would load whatever it is then led to
          // outside the filter, so none opens: a foreign address has gone to
          // the browser, and one of the window's own hosts is dropped, as the
          // Linux host drops it.
          NavigationRequest req{take(uri), true, true};
          self->spec_.on_navigation(req);
          args->put_Handled(TRUE);
          return S_OK;
        });
    webview_->add_NewWindowRequested(on_new_window.get(), &token);
  }
  // A new top document, from here on the only one replies reach. Not at the
  // start of a navigation: one that ends in a download, an external link
  // ("mailto:") or an empty response leaves the old document in place, and
  // the old document still posts until the new one commits.
  auto on_content = handler<ICoreWebView2ContentLoadingEventHandler>(
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        if (auto self = weak.lock()) ++self->document_;
        return S_OK;
      });
  webview_->add_ContentLoading(on_content.get(), &token);
  auto on_completed = handler<ICoreWebView2NavigationCompletedEventHandler>(
      [weak](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs*) {
        auto self = weak.lock();
        if (!self || !sender) return S_OK;
        LPWSTR uri = nullptr;
        std::string url = SUCCEEDED(sender->get_Source(&uri)) ? take(uri) : std::string();
        {
          std::lock_guard lock(self->mu_);
          self->url_ = url;
        }
        self->report_load_finished(url);
        return S_OK;
      });
  webview_->add_NavigationCompleted(on_completed.get(), &token);

  resize_webview();
  controller_->put_IsVisible(spec_.visible ? TRUE : FALSE);
  {
    std::lock_guard lock(mu_);
    url_ = spec_.url;
  }
  webview_->Navigate(wide(spec_.url).c_str());
  return {};
}

bool Win32Window::state(WindowState which) const {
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

void Win32Window::set_menu(std::optional<MenuSpec> menu) {
  if (!hwnd_) return;
  std::unique_ptr<win32::NativeMenu> built;
  if (menu) {
    built = win32::NativeMenu::build(*menu, true);
    if (!built) return;  // the old bar stays rather than none
  }
  SetMenu(hwnd_, built ? built->handle() : nullptr);
  menu_ = std::move(built);  // the old bar is destroyed once detached
  DrawMenuBar(hwnd_);
}

void Win32Window::popup_menu(MenuSpec spec, std::optional<Point> at) {
  if (!hwnd_) return;
  auto menu = win32::NativeMenu::build(spec, false);
  if (!menu) return;
  POINT pt{};
  if (at) {
    pt = {at->x, at->y};
    ClientToScreen(hwnd_, &pt);
  } else {
    GetCursorPos(&pt);
  }
  // The menu closes on a click elsewhere only while its window is in front.
  SetForegroundWindow(hwnd_);
  const UINT id = static_cast<UINT>(
      TrackPopupMenu(menu->handle(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON,
                     pt.x, pt.y, 0, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  if (id == 0) return;
  if (auto activate = menu->activate(id)) host_->tasks.post(std::move(activate));
}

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

// ---------------------------------------------------------------------------

class Win32Host final : public Host {
 public:
  explicit Win32Host(std::shared_ptr<HostShared> shared) : shared_(std::move(shared)) {}

  const OsInfo& os() const override { return native_os(); }

  std::optional<std::filesystem::path> local_data_dir() const override {
    return win32::user_folder(UserFolder::LocalData);
  }

  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override {
    auto window = std::make_shared<Win32Window>(std::move(spec), shared_);
    auto status = window->build();
    if (!status) return status.error();
    return std::shared_ptr<Window>(window);
  }

  int run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    MSG msg;
    while (!quit_requested_) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return exit_code_.load();
  }

  void quit(int code) override {
    exit_code_ = code;
    shared_->tasks.post([this] {
      if (!quit_requested_.exchange(true)) PostQuitMessage(exit_code_.load());
    });
  }

  void post(std::function<void()> task) override { shared_->tasks.post(std::move(task)); }
  bool on_main_thread() const override { return shared_->on_main(); }

  std::vector<Monitor> monitors() const override { return win32::monitors(); }
  std::optional<Monitor> primary_monitor() const override { return win32::primary_monitor(); }
  Result<Point> cursor_position() const override { return win32::cursor_position(); }
  std::optional<std::filesystem::path> user_folder(UserFolder which) const override {
    return win32::user_folder(which);
  }

 private:
  std::shared_ptr<HostShared> shared_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};
};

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

}  // namespace

namespace win32 {
UINT monitor_dpi(HMONITOR monitor) { return host::monitor_dpi(monitor); }
UINT window_dpi(HWND hwnd) { return host::window_dpi(hwnd); }
}  // namespace win32

const OsInfo& Host::native_os() {
  static const OsInfo info = [] {
    OsInfo os;
    os.os_name = "windows";
    os.path_separator = '\\';
    os.ipc_base = "http://ipc.localhost/";
    os.asset_base = "http://kelvo.localhost/";
    os.local_origins = {"http://kelvo.localhost"};
    os.path_delimiter = ";";
    os.post_message_expression = std::string(kWebView2ChannelExpression);
    os.schemes_on_virtual_hosts = true;
    return os;
  }();
  return info;
}

Result<std::unique_ptr<Host>> Host::create() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE)
    return fail("failed to initialize COM: " + ::bm::win32::error_text(hr));
  become_dpi_aware();
  auto shared = std::make_shared<HostShared>();
  shared->main_thread = std::this_thread::get_id();
  if (!shared->tasks.start()) return fail("failed to create the event loop's window");
  // Recorded once: a runtime installed later in this run is not seen.
  LPWSTR version = nullptr;
  shared->runtime_installed = SUCCEEDED(wv2::loader().get_available_version(nullptr, &version)) && version;
  CoTaskMemFree(version);
  return std::unique_ptr<Host>(new Win32Host(std::move(shared)));
}

}  // namespace bm::host
