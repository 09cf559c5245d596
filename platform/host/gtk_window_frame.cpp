// A frameless window's frame: the edges that resize it and the move the page
// starts by dragging.
#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

namespace {

constexpr int kResizeBorder = 6;  // pixels at the edges of a frameless window that resize it

}  // namespace

void GtkHostWindow::connect_frame_edges() {
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
}

void GtkHostWindow::start_dragging() {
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
  static const char* const kCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                         "e-resize",  "sw-resize", "s-resize",  "se-resize"};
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

}  // namespace bm::host::gtk
