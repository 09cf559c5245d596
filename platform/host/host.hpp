// The host: the operating system's windowing, event loop and web view behind
// one interface. One backend per file prefix (gtk_*.cpp on Linux, win32_*.cpp
// on Windows); everything above this layer is portable.
//
// Threads: the thread that calls Host::create() is the main thread; it runs
// the loop and every hook of a spec. Each declaration carries its rule
// (thread_rule.hpp): BM_MAIN_THREAD, there alone; BM_ANY_THREAD, anywhere,
// an operation off the main thread being carried to it (its effect comes
// later) and an accessor answering with the last state the main thread saw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/thread_rule.hpp"
#include "platform/result.hpp"

namespace bm::host {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request to one of the web view's custom URL schemes.
struct SchemeRequest {
  std::string method;
  std::string url;
  Headers headers;   // names as the engine gives them
  std::string body;  // raw bytes
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::string body;
};

// Replies to a scheme request. Call it at most once. A responder whose every
// copy is dropped unanswered fails its request, so the page's fetch always
// settles.
BM_ANY_THREAD using SchemeResponder = std::function<void(SchemeResponse)>;
// The request is the handler's own: it may take its parts.
BM_MAIN_THREAD using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// A navigation of the top document, or a new window, that the web view is
// about to show; `url` is as the engine reports it. Neither host reports a
// navigation inside a child frame (an embedded payment form, video or
// captcha): it proceeds in its frame. `main_frame` is false only on a request
// a host makes for a child frame, which these hosts never do.
struct NavigationRequest {
  std::string url;
  bool main_frame = true;
  bool new_window = false;
};

// The document a page message came from, as the engine itself saw it when the
// message was posted: never taken from page script, never the view's address
// (which moves to the pending page while a navigation is under way).
// `frame` names the frame within its web view; `document` tells which of that
// frame's documents posted, since a frame that navigates gets a new document.
// A FrameRef handed back to Window::eval_in_frame runs the script in exactly
// that document, or nowhere when it is gone: a reply never reaches the page
// that replaced the caller.
struct FrameRef {
  std::uint64_t frame = 0;
  std::uint64_t document = 0;
  bool main_frame = true;
};

// WebView2's page message channel, bound once so that later page script
// cannot put itself in its place.
inline constexpr std::string_view kWebView2ChannelExpression =
    "window.chrome.webview.postMessage.bind(window.chrome.webview)";

// One message posted on the host's message channel (window.ipc.postMessage).
struct PostedMessage {
  std::string body;        // the text the page posted
  std::string source_url;  // URL of the posting document, from the engine
  FrameRef frame;          // where a reply goes
};

// A reply handed to a page function: `function(id, value)`, `function` being
// a member path from the window ("a.b", called with `this` as "a") and value
// the JSON text `json`. `script` is the same call as a script, for hosts that
// can only run scripts; with `function` empty, the script is all there is.
struct PageCall {
  std::string function;
  std::uint32_t id = 0;
  std::string json;
  std::string script;
};

// A script the web view runs at the start of each new document.
struct DocumentScript {
  std::string text;
  // The framework's mark for the top document only. Neither host applies it:
  // as WebView2 does, every script runs in every frame (the Linux host's
  // web-process extension tags each message with its frame), and the bridge
  // judges each call by its own frame's origin.
  bool main_frame_only = true;
  bool operator==(const DocumentScript&) const = default;
};

struct Icon {
  const std::uint8_t* rgba = nullptr;  // 4 bytes a pixel, rows from the top
  std::uint32_t width = 0, height = 0;
};

struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

// One display; geometry in physical pixels.
struct Monitor {
  std::optional<std::string> name;
  Size size;
  Point position;
  Point work_area_position;
  Size work_area_size;
  double scale_factor = 1;
};

// Where a window and its web view are, in physical pixels.
struct WindowGeometry {
  Point inner_position, outer_position;  // client area, whole window
  Size inner_size, outer_size;
  Point webview_position;  // relative to the client area
  Size webview_size;
  double scale_factor = 1;
};

// The states a page can ask a window about.
enum class WindowState {
  AlwaysOnTop,
  Closable,
  Decorated,
  Enabled,
  Focused,
  Fullscreen,
  Maximizable,
  Maximized,
  Minimizable,
  Minimized,
  Resizable,
  Visible,
};

// A menu as the host shows it: a menu bar of a window or a pop-up. The host
// builds its own widgets from this description each time it is given one.
struct MenuEntry {
  enum class Kind { Item, Submenu, Check, Icon, Separator };
  Kind kind = Kind::Item;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Shift+K" form
  std::vector<std::uint8_t> icon_rgba;     // Icon items; 4 bytes a pixel
  std::uint32_t icon_width = 0, icon_height = 0;
  std::vector<MenuEntry> children;  // Submenu
  BM_MAIN_THREAD std::function<void()> on_activate;
};
using MenuSpec = std::vector<MenuEntry>;

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  std::optional<std::pair<double, double>> min_size, max_size;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool drag_drop = true;
  bool visible = true;
  bool focused = true;
  std::string user_agent;                         // empty: the engine's own
  std::optional<std::filesystem::path> data_dir;  // web view profile; none: engine default
  std::optional<Icon> icon;
  // Scripts run at document start in every frame, top-level and child, before
  // the document's own scripts.
  std::vector<DocumentScript> init_scripts;
  // Custom URL schemes served to this web view, by scheme name.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  // False cancels the navigation.
  BM_MAIN_THREAD std::function<bool(const NavigationRequest&)> on_navigation;
  // When not empty: the hosts (lower-case ASCII names) of the http and https
  // addresses the top document may load. A host that can tell a frame's
  // navigation only once its request is out (the Linux host) has the engine
  // stop any other before a request leaves, and reports it to on_navigation
  // then; the others judge every navigation before it starts anyway.
  std::vector<std::string> top_level_hosts;
  // A message a document of any frame posted through the host's message
  // channel, with that document's URL and frame, as the engine tells them.
  BM_MAIN_THREAD std::function<void(const PostedMessage& message)> on_message;
  // The page has finished loading a document.
  BM_MAIN_THREAD std::function<void(const std::string& url)> on_load_finished;
  // The top frame now shows a new document (a reload or a navigation): what
  // the old document set up in the program has no page behind it any more.
  BM_MAIN_THREAD std::function<void()> on_document_replaced;
  // The engine's process that ran the top document ended (a crash, a memory
  // limit, a kill): the view shows no live page until it loads one. `reason`
  // says why, in a few words.
  BM_MAIN_THREAD std::function<void(const std::string& reason)> on_web_process_ended;
  // The user or the page closed the window.
  BM_MAIN_THREAD std::function<void()> on_closed;

  // Window events; sizes and positions in physical pixels.
  // The outer size changed.
  BM_MAIN_THREAD std::function<void(std::uint32_t width, std::uint32_t height)> on_resized;
  // The window's position on the screen changed.
  BM_MAIN_THREAD std::function<void(std::int32_t x, std::int32_t y)> on_moved;
  // The window gained (true) or lost (false) the keyboard focus.
  BM_MAIN_THREAD std::function<void(bool focused)> on_focus_changed;
  // The scale factor changed; with the size in the new scale.
  BM_MAIN_THREAD std::function<void(double scale, std::uint32_t width, std::uint32_t height)> on_scale_changed;
  // The desktop's colour scheme changed to dark (true) or light (false).
  BM_MAIN_THREAD std::function<void(bool dark)> on_theme_changed;
  // A close of the window was asked for: by the user or the system, by
  // close(), or by the page's own window.close(). True lets it close, false
  // keeps it open. Without a hook it closes.
  BM_MAIN_THREAD std::function<bool()> on_close_requested;
};

class Window {
 public:
  virtual ~Window() = default;
  BM_ANY_THREAD virtual const std::string& label() const = 0;
  BM_ANY_THREAD virtual std::string url() const = 0;
  // Fails only when the request cannot reach the event loop: called from
  // another thread once the loop's end has been asked for.
  BM_ANY_THREAD virtual Status navigate(const std::string& url) = 0;
  // Loads the current page again, in a new engine process when its own ended.
  BM_ANY_THREAD virtual void reload() { (void)navigate(url()); }
  // Runs script in the top document; fire and forget.
  BM_ANY_THREAD virtual void eval(const std::string& script) = 0;
  // Runs script in the document `frame` names (from a PostedMessage); fire
  // and forget. Dropped when that document is gone or was replaced.
  BM_ANY_THREAD virtual void eval_in_frame(const FrameRef& frame, const std::string& script) = 0;
  // Makes `call` in the document `frame` names, under the same rules. A host
  // that can hands the value over as data: no script is compiled per call.
  BM_ANY_THREAD virtual void call_in_frame(const FrameRef& frame, const PageCall& call) {
    eval_in_frame(frame, call.script);
  }
  // True when call_in_frame makes a call with a function from its function,
  // id and value alone: such a call needs no script.
  BM_ANY_THREAD virtual bool calls_as_data() const { return false; }
  BM_ANY_THREAD virtual std::string title() const = 0;
  BM_ANY_THREAD virtual void set_title(const std::string& title) = 0;
  // Brings a visible, not minimised window to the foreground; a hidden or
  // minimised one is left alone.
  BM_ANY_THREAD virtual void focus() = 0;
  BM_ANY_THREAD virtual bool is_visible() const = 0;
  BM_ANY_THREAD virtual bool is_minimized() const = 0;
  BM_ANY_THREAD virtual void minimize() = 0;
  BM_ANY_THREAD virtual void toggle_maximize() = 0;
  BM_ANY_THREAD virtual void start_dragging() = 0;
  BM_ANY_THREAD virtual void close() = 0;
  // Inner size in logical pixels and the scale factor.
  BM_ANY_THREAD virtual std::pair<int, int> inner_size() const = 0;
  BM_ANY_THREAD virtual double scale_factor() const = 0;

  // Queries and changes the page's window commands make: the commands send
  // them to the main thread and wait.
  BM_MAIN_THREAD virtual WindowGeometry geometry() const = 0;
  // The client area's size in physical pixels alone: a backend answers it
  // without the display-server round trips that the positions take.
  BM_MAIN_THREAD virtual Size client_size() const { return geometry().inner_size; }
  BM_MAIN_THREAD virtual bool state(WindowState which) const = 0;
  BM_MAIN_THREAD virtual void set_maximized(bool maximized) = 0;
  BM_MAIN_THREAD virtual bool dark_theme() const = 0;
  // The monitor the window is on, if any.
  BM_MAIN_THREAD virtual std::optional<Monitor> current_monitor() const = 0;
  // Shows `menu` as the window's menu bar; none removes it.
  BM_MAIN_THREAD virtual void set_menu(std::optional<MenuSpec> menu) = 0;
  // Pops `menu` up at `at` (physical pixels in the client area), or at the
  // cursor when none.
  BM_MAIN_THREAD virtual void popup_menu(MenuSpec menu, std::optional<Point> at) = 0;
};

// Folders of the current user that the path facility names.
enum class UserFolder {
  Music,
  LocalData,
  RoamingData,
  Documents,
  Downloads,
  Pictures,
  Public,
  Videos,
  Temp,
  Desktop,
  Home,
  Templates,
};

// Values the operating system fixes.
struct OsInfo {
  std::string os_name;  // "linux", "windows"
  char path_separator;  // '/' or '\\'
  // The address forms the page reaches the custom schemes by, "ipc" and "kelvo"
  // (e.g. "ipc://localhost/" here, "http://ipc.localhost/" on Windows).
  std::string ipc_base, asset_base;
  // The origins a page served from those schemes carries.
  std::vector<std::string> local_origins;
  // Separator of the entries of a path list: ":" or ";".
  std::string path_delimiter = ":";
  // JavaScript expression, evaluated once at document start, that gives the
  // function handing a string to the message channel.
  std::string post_message_expression;
  // Custom schemes served as http://<scheme>.localhost/ rather than as
  // <scheme>://localhost/.
  bool schemes_on_virtual_hosts = false;
};

class Host {
 public:
  virtual ~Host() = default;

  // Creates the windowing runtime on the calling thread, which becomes the
  // main thread. Fails when the display cannot be opened.
  BM_MAIN_THREAD static Result<std::unique_ptr<Host>> create();
  // The values of the backend this program was built with, as os() gives them.
  BM_ANY_THREAD static const OsInfo& native_os();

  BM_ANY_THREAD virtual const OsInfo& os() const = 0;
  // The user's local application-data folder, when known.
  BM_ANY_THREAD virtual std::optional<std::filesystem::path> local_data_dir() const = 0;

  BM_MAIN_THREAD virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;

  // Runs the event loop; `on_ready` runs once as its first event. Returns the
  // exit code given to quit().
  BM_MAIN_THREAD virtual int run(std::function<void()> on_ready) = 0;
  BM_ANY_THREAD virtual void quit(int code) = 0;

  // Runs `task` on the main thread as soon as the loop gets to it.
  BM_ANY_THREAD virtual void post(std::function<void()> task) = 0;
  BM_ANY_THREAD virtual bool on_main_thread() const = 0;

  // Displays and the pointer.
  BM_MAIN_THREAD virtual std::vector<Monitor> monitors() const = 0;
  BM_MAIN_THREAD virtual std::optional<Monitor> primary_monitor() const = 0;
  BM_MAIN_THREAD virtual Result<Point> cursor_position() const = 0;

  // A folder of the current user; none when the system names none.
  BM_ANY_THREAD virtual std::optional<std::filesystem::path> user_folder(UserFolder which) const = 0;
};

}  // namespace bm::host
