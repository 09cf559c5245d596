// Window geometry, monitors and pointer on GTK. GDK reports logical
// (application) pixels; the page gets physical ones, scaled here.
#include "platform/host/gtk_internal.hpp"

#include <cmath>

namespace bm::host::gtk {

namespace {

// GDK's scale factor is an integer, so logical pixels become physical by plain multiplication: 640
// at scale 2 is 1280.
int scaled(int v, int scale) { return v * scale; }

Point scaled(int x, int y, int scale) { return {x * scale, y * scale}; }

}  // namespace

// The area and work area are scaled by this monitor's own factor. Two monitors with different
// scales therefore each report in their own physical pixels.
Monitor monitor_record(GdkMonitor* monitor) {
  Monitor m;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // name stays empty when GDK gives no model.
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  m.size = {scaled(area.width, scale), scaled(area.height, scale)};
  m.position = scaled(area.x, area.y, scale);
  m.work_area_position = scaled(work.x, work.y, scale);
  m.work_area_size = {scaled(work.width, scale), scaled(work.height, scale)};
  m.scale_factor = scale;
  return m;
}

// Monitors come in GDK's index order. The result is empty without a display, and a null entry is
// skipped rather than recorded.
std::vector<Monitor> monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_record(m));
  return out;
}

std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  // GDK may report no primary monitor; the answer is then none, not the first monitor.
  if (!m) return std::nullopt;
  return monitor_record(m);
}

std::optional<Monitor> monitor_of(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(window), gdk_window);
  if (!m) return std::nullopt;
  return monitor_record(m);
}

// The pointer's logical position is scaled by the factor of the monitor under it, or 1 when there
// is none. For example, (100, 50) on a scale-2 monitor gives (200, 100).
Result<Point> cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  int scale = 1;
  if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) scale = gdk_monitor_get_scale_factor(m);
  return scaled(x, y, scale);
}

Size client_size(GtkWidget* window) {
  const int scale = gtk_widget_get_scale_factor(window);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  return {scaled(width, scale), scaled(height, scale)};
}

// Buttons 1 to 5 map to consecutive mask bits: button 3 gives GDK_BUTTON1_MASK << 2, which is
// GDK_BUTTON3_MASK. Any other number reads as not held.
bool button_held(GtkWidget* window, guint button) {
  if (button < 1 || button > 5) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return false;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

// The outer size starts equal to the inner one and is replaced by the frame extents only once a
// GdkWindow exists. Before that, the inner and outer positions are the same.
WindowGeometry geometry(GtkWidget* window, GtkWidget* view) {
  WindowGeometry g;
  const int scale = gtk_widget_get_scale_factor(window);
  g.scale_factor = scale;
  g.inner_size = client_size(window);
  g.outer_size = g.inner_size;
  if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
    int x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    g.inner_position = scaled(x, y, scale);
    GdkRectangle frame;
    // The frame extents include the window manager's decorations, so the outer size and position
    // cover them.
    gdk_window_get_frame_extents(gdk_window, &frame);
    g.outer_position = scaled(frame.x, frame.y, scale);
    g.outer_size = {scaled(frame.width, scale), scaled(frame.height, scale)};
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    g.inner_position = g.outer_position = scaled(x, y, scale);
  }
  if (view) {
    int x = 0, y = 0;
    // This translates the view's origin into the window's coordinates. If the translation fails,
    // the position stays (0, 0).
    gtk_widget_translate_coordinates(view, window, 0, 0, &x, &y);
    g.webview_position = scaled(x, y, scale);
    g.webview_size = {scaled(gtk_widget_get_allocated_width(view), scale),
                      scaled(gtk_widget_get_allocated_height(view), scale)};
  }
  return g;
}

}  // namespace bm::host::gtk
