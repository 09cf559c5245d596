// Native menus built from a menu description: menu bars and pop-ups with
// submenus, check and icon items, separators and accelerator labels; a
// window's menu bar and its pop-ups.
#include <windows.h>

#include "platform/host/accelerator.hpp"
#include "platform/host/thread_rule.hpp"
#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

namespace {

std::wstring item_text(const MenuEntry& entry) {
  std::wstring text = wide(entry.text);
  if (entry.accelerator) {
    if (auto label = accelerator_label(*entry.accelerator)) text += L"\t" + wide(*label);
  }
  return text;
}

}  // namespace

std::unique_ptr<NativeMenu> NativeMenu::build(const MenuSpec& spec, bool bar) {
  std::unique_ptr<NativeMenu> menu(new NativeMenu);
  menu->menu_ = bar ? CreateMenu() : CreatePopupMenu();
  if (!menu->menu_ || !menu->fill(spec, menu->menu_)) return nullptr;
  return menu;
}

NativeMenu::~NativeMenu() {
  if (menu_) DestroyMenu(menu_);  // and its submenus
}

HMENU NativeMenu::fill(const MenuSpec& spec, HMENU menu) {
  for (const auto& entry : spec) {
    if (entry.kind == MenuEntry::Kind::Separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const std::wstring text = item_text(entry);
    const UINT enabled = entry.enabled ? MF_ENABLED : MF_GRAYED;
    if (entry.kind == MenuEntry::Kind::Submenu) {
      HMENU sub = CreatePopupMenu();
      if (!sub) return nullptr;
      // Appended first, so the submenu is destroyed with its parent even when
      // filling it fails.
      if (!AppendMenuW(menu, MF_POPUP | MF_STRING | enabled, reinterpret_cast<UINT_PTR>(sub), text.c_str())) {
        DestroyMenu(sub);
        return nullptr;
      }
      if (!fill(entry.children, sub)) return nullptr;
      continue;
    }
    // Command ids stay below the system's own (0xF000 and up).
    if (next_id_ >= 0xF000) return nullptr;
    const UINT id = next_id_++;
    const bool check = entry.kind == MenuEntry::Kind::Check;
    UINT flags = MF_STRING | enabled;
    if (check && entry.checked) flags |= MF_CHECKED;
    if (!AppendMenuW(menu, flags, id, text.c_str())) return nullptr;
    if (entry.kind == MenuEntry::Kind::Icon) {
      if (auto bitmap = menu_bitmap(entry.icon_rgba, entry.icon_width, entry.icon_height)) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_BITMAP;
        info.hbmpItem = bitmap.get();
        SetMenuItemInfoW(menu, id, FALSE, &info);
        bitmaps_.push_back(std::move(bitmap));
      }
    }
    commands_[id] = Command{menu, check, entry.on_activate};
  }
  return menu;
}

std::function<void()> NativeMenu::activate(UINT id) {
  auto it = commands_.find(id);
  if (it == commands_.end()) return {};
  if (it->second.check) {
    const UINT state = GetMenuState(it->second.owner, id, MF_BYCOMMAND);
    CheckMenuItem(it->second.owner, id, MF_BYCOMMAND | ((state & MF_CHECKED) ? MF_UNCHECKED : MF_CHECKED));
  }
  return it->second.on_activate;
}

void Win32Window::set_menu(std::optional<MenuSpec> menu) {
  BM_REQUIRE_MAIN_THREAD(*host_);
  if (!hwnd_) return;
  std::unique_ptr<NativeMenu> built;
  if (menu) {
    built = NativeMenu::build(*menu, true);
    if (!built) return;  // the old bar stays rather than none
  }
  SetMenu(hwnd_, built ? built->handle() : nullptr);
  menu_ = std::move(built);  // the old bar is destroyed once detached
  DrawMenuBar(hwnd_);
}

void Win32Window::popup_menu(MenuSpec spec, std::optional<Point> at) {
  BM_REQUIRE_MAIN_THREAD(*host_);
  if (!hwnd_) return;
  auto menu = NativeMenu::build(spec, false);
  if (!menu) return;
  POINT pt{};
  if (at) {
    pt = {at->x, at->y};
    ClientToScreen(hwnd_, &pt);
  } else {
    GetCursorPos(&pt);
  }
  // The menu closes on a click elsewhere only while its window is in front.
  SetForegroundWindow(hwnd_);
  const UINT id = static_cast<UINT>(
      TrackPopupMenu(menu->handle(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON,
                     pt.x, pt.y, 0, hwnd_, nullptr));
  PostMessageW(hwnd_, WM_NULL, 0, 0);
  if (id == 0) return;
  if (auto activate = menu->activate(id)) host_->tasks.post(std::move(activate));
}

}  // namespace bm::host::win32
