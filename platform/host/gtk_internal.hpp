// Pieces of the Linux host shared by its gtk_*/linux_* files.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.hpp"

namespace bm::host::gtk {

// Displays and the pointer, in physical pixels.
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

// Builds menu widgets from a description. `accel` gets the accelerators
// (null: none are bound, as in a pop-up).
GtkWidget* build_menu_bar(const MenuSpec& spec, GtkAccelGroup* accel);
GtkWidget* build_menu(const MenuSpec& spec, GtkAccelGroup* accel);

}  // namespace bm::host::gtk

namespace bm::host::linux_user {

std::optional<std::filesystem::path> local_data_dir();
std::optional<std::filesystem::path> user_folder(UserFolder which);

}  // namespace bm::host::linux_user
