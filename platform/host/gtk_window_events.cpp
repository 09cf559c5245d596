// The window's events: its state, size, position, focus, scale and theme kept
// and reported, a close asked for, and the end of the window.
#include <algorithm>
#include <cctype>

#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

void GtkHostWindow::connect_window_events() {
  g_signal_connect(view_, "close", G_CALLBACK(on_page_close), this);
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
}

bool GtkHostWindow::dark_theme() const {
  BM_REQUIRE_MAIN_THREAD(*this);
  return desktop_is_dark();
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
    if (width < min_w || height < min_h)
      gtk_window_resize(GTK_WINDOW(widget), std::max(width, min_w), std::max(height, min_h));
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

// A page's own window.close() is a close asked for, as the system's is: a
// listener may hold it back.
void GtkHostWindow::on_page_close(WebKitWebView*, gpointer data) { static_cast<GtkHostWindow*>(data)->close(); }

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

}  // namespace bm::host::gtk
