// Pieces of the Windows host shared by its win32_* files.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/frame.hpp"
#include "platform/host/host.hpp"
#include "platform/host/win32_com.hpp"
#include "platform/host/win32_image.hpp"
#include "platform/host/window_base.hpp"

namespace bm::host::win32 {

// ---------------------------------------------------------------------------
// System functions that older Windows versions lack, looked up once
// (win32_system.cpp); a missing one is null.

struct SystemCalls {
  UINT(WINAPI* dpi_for_window)(HWND) = nullptr;
  int(WINAPI* metrics_for_dpi)(int, UINT) = nullptr;
  BOOL(WINAPI* adjust_for_dpi)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
  HRESULT(WINAPI* dpi_for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;
  LONG(WINAPI* rtl_get_version)(OSVERSIONINFOW*) = nullptr;
  // The system's own answer to whether applications use the dark theme.
  bool(WINAPI* apps_use_dark)() = nullptr;
};
const SystemCalls& sys();

// The system's build number; 0 when it cannot tell.
std::uint32_t windows_build();

// Per-monitor DPI awareness, in the best form the system has.
void become_dpi_aware();

// Dots per inch of a monitor or a window (96 without the DPI functions).
UINT monitor_dpi(HMONITOR monitor);
UINT window_dpi(HWND hwnd);
// A system metric at a DPI.
int metric(int index, UINT dpi);
// The invisible resize frame of a frameless window with a shadow.
frame::Insets insets_at(UINT dpi);

inline RECT to_rect(const frame::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }
inline frame::Rect from_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// ---------------------------------------------------------------------------
// The main thread's event loop (win32_loop.cpp).

// Tasks for the main thread, served by a hidden message-only window.
class TaskQueue {
 public:
  bool start();
  void post(std::function<void()> task);  // any thread

 private:
  void drain();
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
};

// What the host and its windows share.
struct HostShared {
  std::thread::id main_thread;
  TaskQueue tasks;
  bool runtime_installed = false;
  std::atomic<int> exit_code{0};
  std::atomic<bool> quit_requested{false};
  LoopGate loop;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  // At once on the main thread, else posted to it.
  void run_on_main(std::function<void()> task);
  // The loop of Host::run and Host::quit.
  int run(std::function<void()> on_ready);
  void quit(int code);

  // Main thread: the accelerator table of each window's menu bar, by window.
  std::map<HWND, HACCEL> accelerators;
  // Offers a message to the accelerator table of its window's menu, before
  // translation and dispatch; true when it became a menu command.
  bool translate_accelerator(MSG& msg);
};

// Waits for an asynchronous completion by pumping the thread's messages; other
// windows' messages are handled meanwhile. False on WM_QUIT (which is posted
// again, so the loop above still ends) or a failed wait.
bool pump_until(const std::function<bool()>& done);

// ---------------------------------------------------------------------------
// Displays, geometry and folders (win32_window_ops.cpp), in physical pixels:
// the process is DPI aware.

Monitor monitor_record(HMONITOR monitor);
std::vector<Monitor> monitors();
std::optional<Monitor> primary_monitor();
std::optional<Monitor> monitor_of(HWND window);
Result<Point> cursor_position();

// The window and the child window that holds its web view (may be null).
WindowGeometry geometry(HWND window, HWND view);

// A known folder of the current user.
std::optional<std::filesystem::path> user_folder(UserFolder which);

// ---------------------------------------------------------------------------
// Native menus (win32_menu.cpp).

// A menu item's text as Win32 shows it: the description marks a mnemonic with
// "_" ("__" is an underscore), Win32 with "&", so a "&" of the text is doubled.
std::wstring menu_text(std::string_view text);
// An accelerator ("CmdOrCtrl+Shift+K") as a virtual key and FCONTROL, FALT,
// FSHIFT; none for one that Win32 cannot express (the Windows key, AltGr).
std::optional<ACCEL> menu_accelerator(std::string_view accelerator, WORD command);

// A native menu built from a description: a menu bar or a pop-up, with the
// handler of each item by its command id.
class NativeMenu {
 public:
  // Null when the system cannot make the menu.
  static std::unique_ptr<NativeMenu> build(const MenuSpec& spec, bool bar);
  ~NativeMenu();
  NativeMenu(const NativeMenu&) = delete;
  NativeMenu& operator=(const NativeMenu&) = delete;

  HMENU handle() const { return menu_; }
  // The shortcuts of its enabled items, for TranslateAcceleratorW; null when
  // it has none.
  HACCEL accelerators() const { return accelerators_; }
  // The handler of the item with that command id, none for an unknown id; a
  // check item's mark flips, as the system does not flip it itself.
  std::function<void()> activate(UINT id);

 private:
  NativeMenu() = default;
  HMENU fill(const MenuSpec& spec, HMENU menu);

  HMENU menu_ = nullptr;
  HACCEL accelerators_ = nullptr;
  std::vector<ACCEL> shortcuts_;
  std::vector<Bitmap> bitmaps_;
  struct Command {
    HMENU owner;
    bool check;
    std::function<void()> on_activate;
  };
  std::map<UINT, Command> commands_;
  UINT next_id_ = 1;
};

// ---------------------------------------------------------------------------
// A window and its web view. Its parts, by concern:
//   win32_window.cpp           the native window: creation, frame, styles, states
//   win32_window_messages.cpp  the window procedures
//   win32_webview.cpp          the web view: environment, controller, settings
//   win32_channel.cpp          page messages and the scripts run in the page
//   win32_navigation.cpp       navigations and the top document
//   win32_web_process.cpp      the page's engine process ending, and reloads
//   win32_scheme.cpp           the custom schemes' requests and replies
//   win32_menu.cpp             the menu bar and pop-up menus

class Win32Window final : public WindowBase, public std::enable_shared_from_this<Win32Window> {
 public:
  Win32Window(WindowSpec spec, std::shared_ptr<HostShared> host);
  ~Win32Window() override;

  Status build();

  double scale_factor() const override { return dpi_.load() / 96.0; }

  Status navigate(const std::string& url) override;
  void reload() override;
  void eval_in_frame(const FrameRef& frame, const std::string& script) override;
  void eval(const std::string& script) override;
  void set_title(const std::string& title) override;
  void focus() override;
  void minimize() override;
  void toggle_maximize() override;
  void start_dragging() override;
  void close() override;

  WindowGeometry geometry() const override;
  bool state(WindowState which) const override;
  void set_maximized(bool maximized) override;
  bool dark_theme() const override;
  std::optional<Monitor> current_monitor() const override;
  void set_menu(std::optional<MenuSpec> menu) override;
  void popup_menu(MenuSpec menu, std::optional<Point> at) override;

  HWND hwnd() const { return hwnd_; }

 private:
  // Runs `op` on the main thread while the window is there.
  void on_main(std::function<void(Win32Window&)> op);

  DWORD style() const;
  static DWORD ex_style() { return WS_EX_WINDOWEDGE | WS_EX_ACCEPTFILES | WS_EX_APPWINDOW; }
  bool frameless_shadow() const { return !spec_.decorations && spec_.shadow; }

  Status create_native_window();
  static bool theme_is_dark();
  bool apply_dark_frame();  // true when the frame is dark
  void apply_styles();
  void show();
  void on_destroyed();

  LRESULT on_nccalcsize(WPARAM wp, LPARAM lp);
  LRESULT on_nchittest(WPARAM wp, LPARAM lp);
  LRESULT on_getminmaxinfo(LPARAM lp);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK host_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK subclass_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void resize_webview();
  void update_size();
  void create_resize_strip();
  void place_resize_strip();
  static LRESULT CALLBACK strip_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  Status create_webview();
  Status create_webview_window();
  Status add_document_scripts();
  void add_channel_handlers();
  void add_navigation_handlers();
  void add_process_failed_handler();
  void add_scheme_handlers();
  void add_accelerator_handler();
  void add_close_handler();
  void serve_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);

  std::shared_ptr<HostShared> host_;
  HWND hwnd_ = nullptr, host_hwnd_ = nullptr;
  HWND strip_hwnd_ = nullptr;  // the top resize strip above the web view; may be null
  bool shown_ = false;
  bool dark_ = false;  // main thread: the theme as last read, at creation or on a change
  // The full message handling is in place once creation has returned.
  bool installed_ = false;
  Com<wv2::ICoreWebView2Environment> env_;
  Com<wv2::ICoreWebView2Controller> controller_;
  Com<wv2::ICoreWebView2> webview_;
  std::atomic<UINT> dpi_{96};
  std::uint64_t document_ = 1;         // main thread: the top document's number
  std::unique_ptr<NativeMenu> menu_;   // main thread: the menu bar
  OwnedIcon icon_;                     // main thread: the icon set on the window
  std::shared_ptr<Win32Window> self_;  // alive while the native window is
};

}  // namespace bm::host::win32
