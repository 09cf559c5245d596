// Pieces of the Windows host shared by its win32_* files.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/host/host.hpp"
#include "platform/host/win32_image.hpp"

namespace bm::host::win32 {

// Dots per inch of a monitor or a window (96 without the DPI functions).
UINT monitor_dpi(HMONITOR monitor);
UINT window_dpi(HWND hwnd);

// Displays and the pointer, in physical pixels: the process is DPI aware.
Monitor monitor_record(HMONITOR monitor);
std::vector<Monitor> monitors();
std::optional<Monitor> primary_monitor();
std::optional<Monitor> monitor_of(HWND window);
Result<Point> cursor_position();

// The window and the child window that holds its web view (may be null).
WindowGeometry geometry(HWND window, HWND view);

// A known folder of the current user.
std::optional<std::filesystem::path> user_folder(UserFolder which);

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
  // The handler of the item with that command id, none for an unknown id; a
  // check item's mark flips, as the system does not flip it itself.
  std::function<void()> activate(UINT id);

 private:
  NativeMenu() = default;
  HMENU fill(const MenuSpec& spec, HMENU menu);

  HMENU menu_ = nullptr;
  std::vector<Bitmap> bitmaps_;
  struct Command {
    HMENU owner;
    bool check;
    std::function<void()> on_activate;
  };
  std::map<UINT, Command> commands_;
  UINT next_id_ = 1;
};

}  // namespace bm::host::win32
