// Pieces of the Linux host shared by its gtk_*/linux_* files: the host, its
// window and the helpers each concern's file gives the others.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/host.hpp"
#include "platform/host/thread_rule.hpp"
#include "platform/host/window_base.hpp"

namespace bm::host::gtk {

// The main loop (gtk_loop.cpp).
// Runs `task` on the main loop when it gets to it; from any thread.
void post_to_main(std::function<void()> task);
// At once on the thread that runs the main loop, posted to it from any other.
void on_main_loop(std::function<void()> task);

// A stream that owns a scheme response's body and gives back the memory of
// what was read as the engine reads on (gtk_body_stream.cpp).
GInputStream* body_stream_new(std::string body);

// Displays and the pointer, in physical pixels (gtk_window_geometry.cpp).
Monitor monitor_record(GdkMonitor* monitor);
std::vector<Monitor> monitors();
std::optional<Monitor> primary_monitor();
std::optional<Monitor> monitor_of(GtkWidget* window);
Result<Point> cursor_position();
// Whether the pointer's `button` is down now, as the display server sees it.
bool button_held(GtkWidget* window, guint button);

// The window and its web view; `view` may be null.
WindowGeometry geometry(GtkWidget* window, GtkWidget* view);
Size client_size(GtkWidget* window);

// Builds menu widgets from a description (gtk_menu.cpp). `accel` gets the
// accelerators (null: none are bound, as in a pop-up).
GtkWidget* build_menu_bar(const MenuSpec& spec, GtkAccelGroup* accel);
GtkWidget* build_menu(const MenuSpec& spec, GtkAccelGroup* accel);

// The engine's rules that stop the top document's loads of http and https
// addresses on any host but `hosts`; none when a host is not a plain
// lower-case name (gtk_navigation_rules.cpp).
std::optional<std::string> top_level_rules(const std::vector<std::string>& hosts);
// Compiles those rules into `store_dir` and adds them to `content`; `done`
// runs on the main thread once they apply (true) or could not be compiled
// (false). False, and `done` never runs, when the rules cannot hold a host.
bool add_top_level_rules(WebKitUserContentManager* content, const std::vector<std::string>& hosts,
                         const std::filesystem::path& store_dir, std::function<void(bool)> done);

// Serves `schemes` to the web views of `context` (gtk_scheme.cpp).
void register_schemes(WebKitWebContext* context, const std::vector<std::pair<std::string, SchemeHandler>>& schemes);

// A window with its web view. Each concern defines its part in a file of its
// own: gtk_window.cpp the window and its operations, gtk_window_events.cpp
// the window events, gtk_window_frame.cpp a frameless window's edges,
// gtk_webview.cpp the web view, gtk_navigation.cpp loads and navigation
// decisions, gtk_frame_messages.cpp scripts and messages of the page's
// frames, gtk_menu.cpp the menu bar and pop-ups.
class GtkHostWindow final : public WindowBase, public std::enable_shared_from_this<GtkHostWindow> {
 public:
  GtkHostWindow(WindowSpec spec, std::thread::id main_thread, std::shared_ptr<const LoopGate> loop)
      : WindowBase(std::move(spec)), main_thread_(main_thread), loop_(std::move(loop)) {}

  Status build();

  // Whether the caller is on the thread that runs the window.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  double scale_factor() const override { return scale_.load(); }

  Status navigate(const std::string& url) override;
  void reload() override;
  void eval(const std::string& script) override;
  void eval_in_frame(const FrameRef& frame, const std::string& script) override;
  void call_in_frame(const FrameRef& frame, const PageCall& call) override;
  bool calls_as_data() const override { return true; }
  void set_title(const std::string& title) override;
  void focus() override;
  void minimize() override;
  void toggle_maximize() override;
  void start_dragging() override;
  void close() override;

  WindowGeometry geometry() const override;
  Size client_size() const override;
  bool state(WindowState which) const override;
  void set_maximized(bool maximized) override;
  bool dark_theme() const override;
  std::optional<Monitor> current_monitor() const override;
  void set_menu(std::optional<MenuSpec> menu) override;
  void popup_menu(MenuSpec menu, std::optional<Point> at) override;

 private:
  // Window operations are requests to the main loop: at once on the main
  // thread, posted from any other; a window already destroyed ignores them.
  void on_main(std::function<void(GtkHostWindow&)> op);

  // The parts of build(), in the order it makes them.
  Status make_data_dir();
  void make_window();
  void make_view();
  void place_view();  // into the window, below its menu bar
  void connect_window_events();
  void connect_frame_edges();
  void connect_navigation();
  void connect_frame_messages();
  // Starts making the navigation rules, which the first page waits for.
  void start_top_level_rules(WebKitUserContentManager* content);
  void open_first_page(const std::string& url);

  // One message for the web-process extension, which finds the document.
  void to_extension(const char* name, std::string message);

  static bool edge_at(GtkHostWindow& w, double x, double y, GdkWindowEdge* out);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                 gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_frame_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static void on_page_close(WebKitWebView*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static void on_scale(GObject*, GParamSpec*, gpointer data);
  static void on_theme(GObject*, GParamSpec*, gpointer data);
  static bool desktop_is_dark();

  const std::thread::id main_thread_;
  const std::shared_ptr<const LoopGate> loop_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;  // the menu bar above the web view
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  GtkWidget* popup_ = nullptr;
  std::atomic<bool> always_on_top_{false}, fullscreen_{false};
  WebKitWebView* view_ = nullptr;
  // The first address to load while the navigation rules are being made.
  std::optional<std::string> first_load_;
  std::atomic<double> scale_{1.0};
  // What the window events last reported, in physical pixels (main thread).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> reported_size_;
  std::optional<std::pair<std::int32_t, std::int32_t>> reported_position_;
  bool dark_ = false;
  std::vector<gulong> settings_handlers_;
  struct {
    bool valid = false;
    guint button = 0;
    double x_root = 0, y_root = 0;
    guint32 time = 0;
  } last_press_;
  // Keeps itself alive while GTK holds the widgets.
  std::shared_ptr<GtkHostWindow> self_;
};

// The host: the thread that made it runs the GTK main loop (gtk_host.cpp,
// the loop in gtk_loop.cpp).
class GtkHost final : public Host {
 public:
  GtkHost() : main_thread_(std::this_thread::get_id()) {}

  const OsInfo& os() const override { return native_os(); }
  std::optional<std::filesystem::path> local_data_dir() const override;
  std::optional<std::filesystem::path> user_folder(UserFolder which) const override;

  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  Result<Point> cursor_position() const override;

  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;

  int run(std::function<void()> on_ready) override;
  void quit(int code) override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

 private:
  const std::thread::id main_thread_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};
  const std::shared_ptr<LoopGate> loop_ = std::make_shared<LoopGate>();
};

}  // namespace bm::host::gtk

namespace bm::host::linux_user {

std::optional<std::filesystem::path> local_data_dir();
std::optional<std::filesystem::path> user_folder(UserFolder which);

}  // namespace bm::host::linux_user
