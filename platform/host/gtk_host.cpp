// The Linux host: GTK 3 windows with WebKitGTK 4.1 web views.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/host/frame_message.hpp"
#include "platform/host/gtk_internal.hpp"
#include "platform/host/host.hpp"
#include "platform/host/window_base.hpp"

namespace bm::host {

namespace {

// Runs a std::function on the GTK main loop.
gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), delete_task);
}
// At once on the thread that runs the main loop, posted to it from any other.
void on_main_loop(std::function<void()> task) {
  if (g_main_context_is_owner(g_main_context_default())) task();
  else post_to_main(std::move(task));
}

// The web-process extension: web-extensions/ beside the program, or the build
// tree's own folder for a program that runs from inside that tree.
std::string web_extension_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return BM_BUILD_WEB_EXTENSION_DIR;
  auto beside = exe.parent_path() / "web-extensions";
  if (std::filesystem::is_directory(beside, ec)) return beside.string();
  auto rel = exe.lexically_relative(BM_BUILD_DIR);
  if (!rel.empty() && *rel.begin() != "..") return BM_BUILD_WEB_EXTENSION_DIR;
  return beside.string();
}

void on_initialize_extensions(WebKitWebContext* context, gpointer) {
  static const std::string dir = web_extension_dir();
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
}

// The policy error code of a load the engine's content rules stopped; the
// engine names no constant for it.
constexpr int kBlockedByContentRules = 104;

constexpr int kResizeBorder = 6;  // pixels at the edges of a frameless window that resize it

class GtkHostWindow;

// Per-scheme data handed to WebKit, freed by the engine with the context.
struct SchemeBinding {
  SchemeHandler handler;
};
void free_binding(gpointer data) { delete static_cast<SchemeBinding*>(data); }

void finish_scheme(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The bytes own the body from here on; the engine reads it from them.
  const auto size = static_cast<gint64>(response.body.size());
  auto* owned = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : response.headers) {
    if (g_ascii_strcasecmp(k.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(reply, v.c_str());
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// One scheme request the engine waits on. It is finished exactly once: by the
// first reply, or, when every copy of its responder is dropped unanswered, with
// an error, so that the page's fetch settles and the engine lets it go.
class PendingScheme {
 public:
  explicit PendingScheme(WebKitURISchemeRequest* request) : request_(request) { g_object_ref(request_); }
  PendingScheme(const PendingScheme&) = delete;
  PendingScheme& operator=(const PendingScheme&) = delete;
  ~PendingScheme() {
    WebKitURISchemeRequest* request = request_;
    if (done_.exchange(true)) {
      on_main_loop([request] { g_object_unref(request); });
      return;
    }
    on_main_loop([request] {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "request not answered");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      g_object_unref(request);
    });
  }
  void reply(SchemeResponse response) {
    if (done_.exchange(true)) return;
    g_object_ref(request_);
    on_main_loop([request = request_, response = std::move(response)]() mutable {
      finish_scheme(request, std::move(response));
      g_object_unref(request);
    });
  }

 private:
  WebKitURISchemeRequest* request_;
  std::atomic<bool> done_{false};
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* binding = static_cast<SchemeBinding*>(data);
  SchemeRequest req;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (const char* u = webkit_uri_scheme_request_get_uri(request)) req.url = u;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h, [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[16384];
    for (;;) {
      gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
  }
  auto pending = std::make_shared<PendingScheme>(request);
  binding->handler(req, [pending](SchemeResponse response) { pending->reply(std::move(response)); });
}

class GtkHostWindow final : public WindowBase, public std::enable_shared_from_this<GtkHostWindow> {
 public:
  explicit GtkHostWindow(WindowSpec spec) : WindowBase(std::move(spec)) {}

  Status build(std::thread::id main_thread);

  double scale_factor() const override { return scale_.load(); }

  void navigate(const std::string& url) override {
    on_main([url](GtkHostWindow& w) {
      if (w.first_load_) w.first_load_ = url;  // the rules are not in force yet
      else webkit_web_view_load_uri(w.view_, url.c_str());
    });
  }
  void eval(const std::string& script) override {
    on_main([script](GtkHostWindow& w) {
      webkit_web_view_evaluate_javascript(w.view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }
  void eval_in_frame(const FrameRef& frame, const std::string& script) override {
    to_extension(kFrameEvalMessage, write_frame_eval(frame, script));
  }
  void call_in_frame(const FrameRef& frame, const PageCall& call) override {
    if (call.function.empty()) return eval_in_frame(frame, call.script);
    to_extension(kFrameCallMessage, write_frame_call(frame, call));
  }
  void set_title(const std::string& title) override {
    on_main([title](GtkHostWindow& w) {
      gtk_window_set_title(GTK_WINDOW(w.window_), title.c_str());
      std::lock_guard lock(w.mu_);
      w.title_ = title;
    });
  }
  void focus() override {
    on_main([](GtkHostWindow& w) {
      if (!gtk_widget_get_visible(w.window_) || w.minimized_) return;
      gtk_window_present(GTK_WINDOW(w.window_));
      gtk_widget_grab_focus(GTK_WIDGET(w.view_));
    });
  }
  void minimize() override { on_main([](GtkHostWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window_)); }); }
  void toggle_maximize() override {
    on_main([](GtkHostWindow& w) {
      if (gtk_window_is_maximized(GTK_WINDOW(w.window_))) gtk_window_unmaximize(GTK_WINDOW(w.window_));
      else gtk_window_maximize(GTK_WINDOW(w.window_));
    });
  }
  void start_dragging() override {
    on_main([](GtkHostWindow& w) {
      // The page asks only after its press event has made the round trip
      // through the web process. A quick click is often over by then, and a
      // move begun after the release is one the window manager keeps until
      // the next press, which it then swallows (the second half of a double
      // click): so the move starts only while the button is still down.
      if (!w.last_press_.valid || !gtk::button_held(w.window_, w.last_press_.button)) return;
      gtk_window_begin_move_drag(GTK_WINDOW(w.window_), static_cast<gint>(w.last_press_.button),
                                 static_cast<gint>(w.last_press_.x_root), static_cast<gint>(w.last_press_.y_root),
                                 w.last_press_.time);
    });
  }
  void close() override { on_main([](GtkHostWindow& w) { gtk_widget_destroy(w.window_); }); }

  WindowGeometry geometry() const override {
    if (!window_) return {};
    return gtk::geometry(window_, GTK_WIDGET(view_));
  }
  Size client_size() const override {
    if (!window_) return {};
    return gtk::client_size(window_);
  }
  bool state(WindowState which) const override;
  void set_maximized(bool maximized) override {
    if (!window_) return;
    if (maximized) gtk_window_maximize(GTK_WINDOW(window_));
    else gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  bool dark_theme() const override { return desktop_is_dark(); }
  std::optional<Monitor> current_monitor() const override {
    if (!window_) return std::nullopt;
    return gtk::monitor_of(window_);
  }
  void set_menu(std::optional<MenuSpec> menu) override;
  void popup_menu(MenuSpec menu, std::optional<Point> at) override;

 private:
  // Window operations are requests to the main loop: at once on the main
  // thread, posted from any other; a window already destroyed ignores them.
  void on_main(std::function<void(GtkHostWindow&)> op) {
    std::weak_ptr<GtkHostWindow> weak = weak_from_this();
    auto task = [weak, op = std::move(op)] {
      auto self = weak.lock();
      if (self && self->window_) op(*self);
    };
    if (std::this_thread::get_id() == main_thread_) task();
    else post_to_main(std::move(task));
  }

  // One message for the web-process extension, which finds the document.
  void to_extension(const char* name, std::string message) {
    on_main([name, message = std::move(message)](GtkHostWindow& w) {
      GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(), message.size(), 1);
      webkit_web_view_send_message_to_page(w.view_, webkit_user_message_new(name, params), nullptr, nullptr, nullptr);
    });
  }

  static bool edge_at(GtkHostWindow& w, double x, double y, GdkWindowEdge* out);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                 gpointer data);
  static gboolean on_frame_message(WebKitWebView*, WebKitUserMessage* message, gpointer data);
  static void on_destroy(GtkWidget*, gpointer data);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data);
  static void on_scale(GObject*, GParamSpec*, gpointer data);
  static void on_theme(GObject*, GParamSpec*, gpointer data);
  static bool desktop_is_dark();

  std::thread::id main_thread_;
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

bool GtkHostWindow::state(WindowState which) const {
  if (!window_) return which == WindowState::Closable;
  GtkWindow* w = GTK_WINDOW(window_);
  switch (which) {
    case WindowState::AlwaysOnTop: return always_on_top_;
    case WindowState::Closable: return gtk_window_get_deletable(w);
    case WindowState::Decorated: return gtk_window_get_decorated(w);
    case WindowState::Enabled: return gtk_widget_get_sensitive(window_);
    case WindowState::Focused: return gtk_window_is_active(w);
    case WindowState::Fullscreen: return fullscreen_;
    // GTK has no switch of its own for these two: a window can always be
    // maximised (when resizable) and minimised.
    case WindowState::Maximizable: return true;
    case WindowState::Minimizable: return true;
    case WindowState::Maximized: return gtk_window_is_maximized(w);
    case WindowState::Minimized: return minimized_;
    case WindowState::Resizable: return gtk_window_get_resizable(w);
    case WindowState::Visible: return gtk_widget_get_visible(window_);
  }
  return false;
}

void GtkHostWindow::set_menu(std::optional<MenuSpec> menu) {
  // Later, not inside the activation of an item of the bar being replaced.
  std::weak_ptr<GtkHostWindow> weak = weak_from_this();
  post_to_main([weak, menu = std::move(menu)] {
    auto w = weak.lock();
    if (!w || !w->window_) return;
    if (w->menu_bar_) gtk_widget_destroy(w->menu_bar_);
    w->menu_bar_ = nullptr;
    if (w->accel_) {
      gtk_window_remove_accel_group(GTK_WINDOW(w->window_), w->accel_);
      g_object_unref(w->accel_);
      w->accel_ = nullptr;
    }
    if (!menu) return;
    w->accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w->window_), w->accel_);
    w->menu_bar_ = gtk::build_menu_bar(*menu, w->accel_);
    gtk_box_pack_start(GTK_BOX(w->box_), w->menu_bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(w->box_), w->menu_bar_, 0);
    gtk_widget_show_all(w->menu_bar_);
  });
}

void GtkHostWindow::popup_menu(MenuSpec spec, std::optional<Point> at) {
  if (!window_) return;
  if (popup_) gtk_widget_destroy(popup_);
  popup_ = gtk::build_menu(spec, nullptr);
  GtkWidget* menu = popup_;
  gtk_menu_attach_to_widget(GTK_MENU(menu), window_, nullptr);
  // Dropped after the item's activation has run.
  std::weak_ptr<GtkHostWindow> weak = weak_from_this();
  g_signal_connect_data(
      menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
        auto* weak_self = static_cast<std::weak_ptr<GtkHostWindow>*>(data);
        post_to_main([weak = *weak_self] {
          auto w = weak.lock();
          if (w && w->popup_) {
            gtk_widget_destroy(w->popup_);
            w->popup_ = nullptr;
          }
        });
      }),
      new std::weak_ptr<GtkHostWindow>(weak),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkHostWindow>*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(menu);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (at && gdk_window) {
    const int scale = gtk_widget_get_scale_factor(window_);
    GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }
}

bool GtkHostWindow::edge_at(GtkHostWindow& w, double x, double y, GdkWindowEdge* out) {
  if (w.spec_.decorations || !w.spec_.resizable || gtk_window_is_maximized(GTK_WINDOW(w.window_))) return false;
  int width = gtk_widget_get_allocated_width(w.window_), height = gtk_widget_get_allocated_height(w.window_);
  bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (top && left) *out = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) *out = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) *out = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) *out = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) *out = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) *out = GDK_WINDOW_EDGE_SOUTH;
  else if (left) *out = GDK_WINDOW_EDGE_WEST;
  else if (right) *out = GDK_WINDOW_EDGE_EAST;
  else return false;
  return true;
}

gboolean GtkHostWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  w.last_press_ = {true, event->button, event->x_root, event->y_root, event->time};
  GdkWindowEdge edge;
  if (event->button == GDK_BUTTON_PRIMARY && edge_at(w, event->x, event->y, &edge)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(w.window_), edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkHostWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  static const char* const kCursors[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                         "e-resize",  "sw-resize", "s-resize", "se-resize"};
  GdkWindowEdge edge;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (edge_at(w, event->x, event->y, &edge)) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), kCursors[edge]);
    gdk_window_set_cursor(gdk_window, cursor);
    if (cursor) g_object_unref(cursor);
    return TRUE;
  }
  return FALSE;
}

// The engine's navigation decision does not tell a child frame's navigation
// from the top document's, so the top document's is judged where the engine
// does tell: its content rules stop a load of a host not kept in the window
// before its request leaves (reported from load-failed), and every response
// of the top document is judged before anything of it is shown, as is a load
// that fails without one. New windows are judged before they open. A child
// frame's navigations are not reported: what a page embeds loads in its frame.
gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  if (!w.spec_.on_navigation) return FALSE;
  NavigationRequest req;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))) req.url = uri;
    req.new_window = true;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    if (const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response)))
      req.url = uri;
  } else {
    return FALSE;
  }
  if (!w.spec_.on_navigation(req)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkHostWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error,
                                       gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  // A load the filter itself stopped, or one cancelled, is not asked again;
  // one the content rules stopped is asked for the first time.
  const bool stopped_by_rules = g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRules);
  if (!w.spec_.on_navigation || !failing_uri || (error->domain == WEBKIT_POLICY_ERROR && !stopped_by_rules) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  NavigationRequest req;
  req.url = failing_uri;
  return w.spec_.on_navigation(req) ? FALSE : TRUE;  // refused: no error page, the window stays
}

void GtkHostWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  {
    std::lock_guard lock(w.mu_);
    w.url_ = uri ? uri : "";
  }
  if (event == WEBKIT_LOAD_FINISHED) w.report_load_finished(uri ? uri : "");
}

gboolean GtkHostWindow::on_frame_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), kFramePostMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!w.spec_.on_message || !params || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) return TRUE;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(params, &size, 1));
  auto post = read_frame_post(std::string_view(bytes ? bytes : "", bytes ? size : 0));
  if (!post) return TRUE;
  w.spec_.on_message(PostedMessage{std::move(post->body), std::move(post->url), post->frame});
  return TRUE;
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  // The desktop's settings outlive the window.
  if (GtkSettings* settings = gtk_settings_get_default())
    for (gulong id : w.settings_handlers_) g_signal_handler_disconnect(settings, id);
  w.settings_handlers_.clear();
  w.window_ = nullptr;
  w.view_ = nullptr;
  w.box_ = w.menu_bar_ = w.popup_ = nullptr;
  if (w.accel_) g_object_unref(w.accel_);
  w.accel_ = nullptr;
  w.visible_ = false;
  auto keep = std::move(w.self_);  // released at the end of this handler
  w.report_closed();
}

gboolean GtkHostWindow::on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  w.minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w.always_on_top_ = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
  w.fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  w.visible_ = gtk_widget_get_visible(widget);
  return FALSE;
}

gboolean GtkHostWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  // Size hints bind only where a window manager honours them; without one the
  // window is put back to its minimum here.
  if (w.spec_.min_size) {
    int min_w = static_cast<int>(w.spec_.min_size->first), min_h = static_cast<int>(w.spec_.min_size->second);
    if (width < min_w || height < min_h) gtk_window_resize(GTK_WINDOW(widget), std::max(width, min_w), std::max(height, min_h));
  }
  const int scale = gtk_widget_get_scale_factor(widget);
  {
    std::lock_guard lock(w.mu_);
    w.size_ = {width, height};
    w.scale_ = scale;
  }
  const std::pair<std::uint32_t, std::uint32_t> size{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                                                     static_cast<std::uint32_t>(std::max(height, 0) * scale)};
  const std::pair<std::int32_t, std::int32_t> position{event->x * scale, event->y * scale};
  if (w.reported_position_ != position) {
    w.reported_position_ = position;
    w.report_moved(position.first, position.second);
  }
  if (w.reported_size_ != size) {
    w.reported_size_ = size;
    w.report_resized(size.first, size.second);
  }
  return FALSE;
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  // TRUE keeps the window: whoever held the close back closes it later.
  return w.close_allowed() ? FALSE : TRUE;
}

gboolean GtkHostWindow::on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  w.report_focus(event->in != 0);
  return FALSE;
}

void GtkHostWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  if (!w.window_) return;
  const int scale = gtk_widget_get_scale_factor(w.window_);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window_), &width, &height);
  w.scale_ = scale;
  w.report_scale(scale, static_cast<std::uint32_t>(std::max(width, 0) * scale),
                 static_cast<std::uint32_t>(std::max(height, 0) * scale));
}

// The desktop asks for dark when the theme prefers it or is a dark variant.
bool GtkHostWindow::desktop_is_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer_dark;
  if (theme) {
    std::string name(theme);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    dark = dark || name.ends_with("-dark") || name.ends_with(":dark");
    g_free(theme);
  }
  return dark;
}

void GtkHostWindow::on_theme(GObject*, GParamSpec*, gpointer data) {
  auto& w = *static_cast<GtkHostWindow*>(data);
  const bool dark = desktop_is_dark();
  if (dark == w.dark_) return;
  w.dark_ = dark;
  w.report_theme(dark);
}

Status GtkHostWindow::build(std::thread::id main_thread) {
  main_thread_ = main_thread;

  WebKitWebContext* context = nullptr;
  if (spec_.data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*spec_.data_dir, ec);
    if (ec) return fail("failed to create the web view's data folder " + spec_.data_dir->string() + ": " + ec.message());
    auto data = (*spec_.data_dir / "data").string(), cache = (*spec_.data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    auto cookies = (*spec_.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    context = webkit_web_context_new();
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), nullptr);
  for (auto& [scheme, handler] : spec_.schemes) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, new SchemeBinding{handler},
                                           free_binding);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : spec_.init_scripts) {
    // Every frame, whatever the mark, as WebView2 does: the extension tells
    // each message's frame, so each frame's calls are judged by its own origin.
    WebKitUserScript* script = webkit_user_script_new(source.text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!spec_.user_agent.empty()) webkit_settings_set_user_agent(settings, spec_.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  title_ = spec_.title;
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(spec_.width), static_cast<gint>(spec_.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), spec_.decorations);
  if (spec_.min_size || spec_.max_size) {
    GdkGeometry geometry{};
    int hints = 0;
    if (spec_.min_size) {
      geometry.min_width = static_cast<gint>(spec_.min_size->first);
      geometry.min_height = static_cast<gint>(spec_.min_size->second);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec_.max_size) {
      geometry.max_width = static_cast<gint>(spec_.max_size->first);
      geometry.max_height = static_cast<gint>(spec_.max_size->second);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }

  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (spec_.icon && spec_.icon->rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(spec_.icon->rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(spec_.icon->width),
                                                 static_cast<int>(spec_.icon->height),
                                                 static_cast<int>(spec_.icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_window_set_accept_focus(GTK_WINDOW(window_), spec_.focused);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "user-message-received", G_CALLBACK(on_frame_message), this);
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  dark_ = desktop_is_dark();
  if (GtkSettings* desktop = gtk_settings_get_default()) {
    for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
      settings_handlers_.push_back(g_signal_connect(desktop, signal, G_CALLBACK(on_theme), this));
  }

  self_ = shared_from_this();
  if (!spec_.top_level_hosts.empty() && spec_.on_navigation) {
    // The first page loads once the rules apply.
    const std::filesystem::path store =
        spec_.data_dir ? *spec_.data_dir / "content-rules"
                       : std::filesystem::path(g_get_user_cache_dir()) / "brellowmint" / "content-rules";
    first_load_ = spec_.url;
    std::weak_ptr<GtkHostWindow> weak = self_;
    gtk::add_top_level_rules(webkit_web_view_get_user_content_manager(view_), spec_.top_level_hosts, store,
                             [weak](bool) {
                               auto w = weak.lock();
                               if (!w || !w->view_) return;
                               const std::string url = std::move(*w->first_load_);
                               w->first_load_.reset();
                               webkit_web_view_load_uri(w->view_, url.c_str());
                             });
  } else {
    webkit_web_view_load_uri(view_, spec_.url.c_str());
  }
  if (spec_.visible) {
    gtk_widget_show_all(window_);
    visible_ = true;
    if (spec_.focused) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  size_ = {static_cast<int>(spec_.width), static_cast<int>(spec_.height)};
  return {};
}

class GtkHost final : public Host {
 public:
  GtkHost() : main_thread_(std::this_thread::get_id()) {}

  const OsInfo& os() const override { return native_os(); }

  std::optional<std::filesystem::path> local_data_dir() const override { return linux_user::local_data_dir(); }
  std::optional<std::filesystem::path> user_folder(UserFolder which) const override {
    return linux_user::user_folder(which);
  }

  std::vector<Monitor> monitors() const override { return gtk::monitors(); }
  std::optional<Monitor> primary_monitor() const override { return gtk::primary_monitor(); }
  Result<Point> cursor_position() const override { return gtk::cursor_position(); }

  Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override {
    auto window = std::make_shared<GtkHostWindow>(std::move(spec));
    auto status = window->build(main_thread_);
    if (!status) return status.error();
    return std::shared_ptr<Window>(window);
  }

  int run(std::function<void()> on_ready) override {
    post_to_main(std::move(on_ready));
    if (!quit_requested_) gtk_main();
    return exit_code_.load();
  }

  void quit(int code) override {
    exit_code_ = code;
    post_to_main([this] {
      if (!quit_requested_.exchange(true) && gtk_main_level() > 0) gtk_main_quit();
    });
  }

  void post(std::function<void()> task) override { post_to_main(std::move(task)); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

 private:
  std::thread::id main_thread_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};
};

}  // namespace

const OsInfo& Host::native_os() {
  static const OsInfo info = [] {
    OsInfo os;
    os.os_name = "linux";
    os.path_separator = '/';
    os.ipc_base = "ipc://localhost/";
    os.asset_base = "kelvo://localhost/";
    os.local_origins = {"kelvo://localhost"};
    os.path_delimiter = ":";
    // The web-process extension leaves each document its own channel; the
    // document's first script takes it out of the page's reach.
    os.post_message_expression = frame_channel_expression();
    os.schemes_on_virtual_hosts = false;
    return os;
  }();
  return info;
}

Result<std::unique_ptr<Host>> Host::create() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("failed to initialize the windowing system: cannot open display ") +
                (display ? display : "(DISPLAY not set)"));
  }
  return std::unique_ptr<Host>(new GtkHost());
}

}  // namespace bm::host
