// Native menus built from a menu description: menu bars and pop-ups with
// submenus, check and icon items, separators and accelerator labels; a
// window's menu bar and its pop-ups.
#include <windows.h>

#include <cstdlib>
#include <map>

#include "platform/host/accelerator.hpp"
#include "platform/host/thread_rule.hpp"
#include "platform/host/win32_internal.hpp"

namespace bm::host::win32 {

namespace {

std::wstring item_text(const MenuEntry& entry) {
  std::wstring text = menu_text(entry.text);
  if (entry.accelerator) {
    if (auto label = accelerator_label(*entry.accelerator)) {
      std::wstring shown = wide(*label);
      // The label's own "&" (Ctrl+&) is no mnemonic either.
      for (std::size_t at = 0; (at = shown.find(L'&', at)) != std::wstring::npos; at += 2) shown.insert(at, 1, L'&');
      text += L"\t" + shown;
    }
  }
  return text;
}

}  // namespace

std::wstring menu_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&&";
    } else if (c == '_' && i + 1 < text.size()) {
      out += text[i + 1] == '_' ? '_' : '&';
      if (text[i + 1] == '_') ++i;
    } else {
      out += c;
    }
  }
  return wide(out);
}

std::optional<ACCEL> menu_accelerator(std::string_view accelerator, WORD command) {
  auto label = accelerator_label(accelerator);
  if (!label) return std::nullopt;
  // The label names its modifiers first, in a fixed order and spelling.
  std::string_view rest = *label;
  BYTE flags = FVIRTKEY;
  static constexpr std::pair<std::string_view, BYTE> kModifiers[] = {
      {"Ctrl+", FCONTROL}, {"AltGr+", 0}, {"Alt+", FALT}, {"Shift+", FSHIFT}, {"Win+", 0}};
  for (bool more = true; more;) {
    more = false;
    for (auto [prefix, flag] : kModifiers) {
      if (rest.size() > prefix.size() && rest.substr(0, prefix.size()) == prefix) {
        if (flag == 0) return std::nullopt;
        flags |= flag;
        rest.remove_prefix(prefix.size());
        more = true;
      }
    }
  }
  static const std::map<std::string_view, WORD> kKeys = {
      {"Enter", VK_RETURN},   {"Space", VK_SPACE}, {"Esc", VK_ESCAPE},  {"Tab", VK_TAB},
      {"Backspace", VK_BACK}, {"Del", VK_DELETE},  {"+", VK_OEM_PLUS},  {"Up", VK_UP},
      {"Down", VK_DOWN},      {"Left", VK_LEFT},   {"Right", VK_RIGHT}, {"Home", VK_HOME},
      {"End", VK_END},        {"PgUp", VK_PRIOR},  {"PgDn", VK_NEXT},   {"Ins", VK_INSERT}};
  WORD key = 0;
  if (auto k = kKeys.find(rest); k != kKeys.end()) {
    key = k->second;
  } else if (rest.size() == 1 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= '0' && rest[0] <= '9'))) {
    key = static_cast<WORD>(rest[0]);
  } else if (rest.size() >= 2 && rest[0] == 'F') {
    const int n = std::atoi(std::string(rest.substr(1)).c_str());
    if (n < 1 || n > 24) return std::nullopt;
    key = static_cast<WORD>(VK_F1 + n - 1);
  } else if (rest.size() == 1) {
    // Punctuation: the key that makes it on this keyboard, with its Shift.
    const SHORT scan = VkKeyScanW(static_cast<wchar_t>(static_cast<unsigned char>(rest[0])));
    if (scan == -1 || (HIBYTE(scan) & ~1)) return std::nullopt;
    key = LOBYTE(scan);
    if (HIBYTE(scan) & 1) flags |= FSHIFT;
  } else {
    return std::nullopt;
  }
  return ACCEL{flags, key, command};
}

std::unique_ptr<NativeMenu> NativeMenu::build(const MenuSpec& spec, bool bar) {
  std::unique_ptr<NativeMenu> menu(new NativeMenu);
  menu->menu_ = bar ? CreateMenu() : CreatePopupMenu();
  if (!menu->menu_ || !menu->fill(spec, menu->menu_)) return nullptr;
  if (!menu->shortcuts_.empty()) {
    menu->accelerators_ = CreateAcceleratorTableW(menu->shortcuts_.data(), static_cast<int>(menu->shortcuts_.size()));
    if (!menu->accelerators_) return nullptr;
  }
  return menu;
}

NativeMenu::~NativeMenu() {
  if (menu_) DestroyMenu(menu_);  // and its submenus
  if (accelerators_) DestroyAcceleratorTable(accelerators_);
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
    if (entry.accelerator && entry.enabled) {
      if (auto shortcut = menu_accelerator(*entry.accelerator, static_cast<WORD>(id))) shortcuts_.push_back(*shortcut);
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
  if (built && built->accelerators()) host_->accelerators[hwnd_] = built->accelerators();
  else host_->accelerators.erase(hwnd_);
  menu_ = std::move(built);  // the old bar is destroyed once detached
  DrawMenuBar(hwnd_);
}

// Keys pressed in the page go to the browser's window, not through this
// thread's loop; the browser offers those that may be shortcuts here first.
void Win32Window::add_accelerator_handler() {
  std::weak_ptr<Win32Window> weak = weak_from_this();
  auto on_key = handler<wv2::ICoreWebView2AcceleratorKeyPressedEventHandler>(
      [weak](wv2::ICoreWebView2Controller*, wv2::ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        auto self = weak.lock();
        int kind = -1;
        UINT key = 0;
        INT lparam = 0;
        if (!self || !self->hwnd_ || !args || FAILED(args->get_KeyEventKind(&kind)) ||
            (kind != wv2::kKeyDown && kind != wv2::kSystemKeyDown) || FAILED(args->get_VirtualKey(&key)) ||
            FAILED(args->get_KeyEventLParam(&lparam)))
          return S_OK;
        // As the loop would have met it; the modifiers are read from the
        // keyboard state, which the browser's window shares with this thread.
        MSG msg{};
        msg.hwnd = self->hwnd_;
        msg.message = kind == wv2::kSystemKeyDown ? WM_SYSKEYDOWN : WM_KEYDOWN;
        msg.wParam = key;
        msg.lParam = lparam;
        if (self->host_->translate_accelerator(msg)) args->put_Handled(TRUE);
        return S_OK;
      });
  wv2::EventToken token{};
  controller_->add_AcceleratorKeyPressed(on_key.get(), &token);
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
