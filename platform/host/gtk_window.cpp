// The window: its making, from the web view to the first page shown, and
// the operations and queries of the window itself.
#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

Status GtkHostWindow::build() {
  // A failure to make the data folder is returned before any widget exists, so a failed build
  // leaves window_ and view_ null.
  if (auto made = make_data_dir(); !made) return made;
  // The window before its view, as a bare engine window makes them: a view
  // made first, with its own profile, kept the main thread about 20 ms longer
  // from the first page's load call.
  make_window();
  // The view needs the window and its box to exist first. Every connect_* step below needs both
  // window_ and view_, so they come after place_view.
  make_view();
  place_view();
  connect_frame_edges();
  connect_navigation();
  connect_frame_messages();
  connect_window_events();

  // This self-reference keeps the object alive as long as the GTK window exists; on_destroy moves
  // it out. shared_from_this requires that a shared_ptr already owns this object.
  self_ = shared_from_this();
  visible_ = spec_.visible;
  // With navigation rules to wait for, the page loads once they apply.
  if (!first_load_) open_first_page(spec_.url);
  // This is in logical pixels, truncated from the spec's doubles (800.7 becomes 800). on_configure
  // later overwrites it with the size GTK reports.
  size_ = {static_cast<int>(spec_.width), static_cast<int>(spec_.height)};
  return {};
}

void GtkHostWindow::make_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec_.title.c_str());
  title_ = spec_.title;
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<gint>(spec_.width), static_cast<gint>(spec_.height));
  gtk_window_set_resizable(GTK_WINDOW(window_), spec_.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), spec_.decorations);
  // Only the limits the spec gives set their hint bit. With only a minimum, hints is
  // GDK_HINT_MIN_SIZE, and the zeroed max fields are ignored.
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

  // The RGBA visual is used only when the screen offers one. app_paintable keeps GTK from painting
  // its own opaque background behind the view.
  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  // The pixbuf wraps the spec's bytes with a row stride of width*4 (a 32-pixel-wide icon has
  // 128-byte rows). gtk_window_set_icon takes its own reference, so the unref only drops this
  // function's reference.
  if (spec_.icon && spec_.icon->rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        spec_.icon->rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(spec_.icon->width),
        static_cast<int>(spec_.icon->height), static_cast<int>(spec_.icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  // With false, the window never takes keyboard focus, not only at start.
  gtk_window_set_accept_focus(GTK_WINDOW(window_), spec_.focused);

  // The view is packed at the end of this vertical box, which leaves the start for widgets packed
  // with pack_start.
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
}

void GtkHostWindow::place_view() {
  if (spec_.transparent) {
    // A clear view background lets the RGBA visual show through where the page paints nothing.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // Expand and fill make the view take all the space the box has to spare.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
}

// The task holds only a weak pointer, so a queued operation never keeps the window alive. It is
// skipped once the object is gone or on_destroy has nulled window_. On the main thread it runs at
// once, in call order.
void GtkHostWindow::on_main(std::function<void(GtkHostWindow&)> op) {
  std::weak_ptr<GtkHostWindow> weak = weak_from_this();
  auto task = [weak, op = std::move(op)] {
    auto self = weak.lock();
    if (self && self->window_) op(*self);
  };
  if (on_main_thread()) task();
  else post_to_main(std::move(task));
}

void GtkHostWindow::set_title(const std::string& title) {
  on_main([title](GtkHostWindow& w) {
    gtk_window_set_title(GTK_WINDOW(w.window_), title.c_str());
    // title_ is written under mu_ because the title accessor may read it from any thread.
    std::lock_guard lock(w.mu_);
    w.title_ = title;
  });
}

void GtkHostWindow::focus() {
  on_main([](GtkHostWindow& w) {
    // minimized_ is the flag on_state keeps from the window-state events.
    if (!gtk_widget_get_visible(w.window_) || w.minimized_) return;
    gtk_window_present(GTK_WINDOW(w.window_));
    // Grabbing focus on the view sends keystrokes to the page rather than to the window.
    gtk_widget_grab_focus(GTK_WIDGET(w.view_));
  });
}

void GtkHostWindow::minimize() {
  on_main([](GtkHostWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window_)); });
}

void GtkHostWindow::toggle_maximize() {
  on_main([](GtkHostWindow& w) {
    if (gtk_window_is_maximized(GTK_WINDOW(w.window_))) gtk_window_unmaximize(GTK_WINDOW(w.window_));
    else gtk_window_maximize(GTK_WINDOW(w.window_));
  });
}

void GtkHostWindow::close() {
  // The same road as the system's close and the page's window.close(): a
  // listener may hold it back.
  on_main([](GtkHostWindow& w) {
    // When close_allowed says no, nothing happens. Destroying the widget runs on_destroy, which
    // clears the pointers and reports the close.
    if (w.close_allowed()) gtk_widget_destroy(w.window_);
  });
}

WindowGeometry GtkHostWindow::geometry() const {
  BM_REQUIRE_MAIN_THREAD(*this);
  // After destruction the answer is a default geometry: all zeros with a scale of 1.
  if (!window_) return {};
  return gtk::geometry(window_, GTK_WIDGET(view_));
}

Size GtkHostWindow::client_size() const {
  BM_REQUIRE_MAIN_THREAD(*this);
  if (!window_) return {};
  return gtk::client_size(window_);
}

bool GtkHostWindow::state(WindowState which) const {
  BM_REQUIRE_MAIN_THREAD(*this);
  // Once the window is destroyed, only Closable answers true.
  if (!window_) return which == WindowState::Closable;
  GtkWindow* w = GTK_WINDOW(window_);
  switch (which) {
    // AlwaysOnTop, Fullscreen and Minimized come from flags that on_state updates, not from GTK
    // queries.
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
  // This is reached only for a value outside the enum's members.
  return false;
}

void GtkHostWindow::set_maximized(bool maximized) {
  BM_REQUIRE_MAIN_THREAD(*this);
  // No on_main here: the caller is already on the main thread, so the change is made directly.
  if (!window_) return;
  if (maximized) gtk_window_maximize(GTK_WINDOW(window_));
  else gtk_window_unmaximize(GTK_WINDOW(window_));
}

std::optional<Monitor> GtkHostWindow::current_monitor() const {
  BM_REQUIRE_MAIN_THREAD(*this);
  // monitor_of also gives none while the window has no GdkWindow yet.
  if (!window_) return std::nullopt;
  return gtk::monitor_of(window_);
}

}  // namespace bm::host::gtk
