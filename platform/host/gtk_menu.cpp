// Menus: widgets built from a menu description (menu bars, pop-ups, check and
// icon items, separators and accelerators), and a window's menu bar and
// pop-ups.
#include "platform/host/gtk_internal.hpp"

#include <cctype>
#include <map>

namespace bm::host::gtk {

namespace {

void call_activate(GtkMenuItem*, gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  if (*f) (*f)();
}
void free_activate(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

// "CmdOrCtrl+Shift+K" in GTK's form, "<Control><Shift>k"; empty when a part
// is not understood.
std::string gtk_accelerator(const std::string& text) {
  static const std::map<std::string, std::string> kModifiers = {
      {"cmdorctrl", "<Control>"}, {"commandorcontrol", "<Control>"},
      {"ctrl", "<Control>"},      {"control", "<Control>"},
      {"cmd", "<Super>"},         {"command", "<Super>"},
      {"super", "<Super>"},       {"meta", "<Meta>"},
      {"shift", "<Shift>"},       {"alt", "<Alt>"},
      {"option", "<Alt>"},        {"altgr", "<Mod5>"}};
  static const std::map<std::string, std::string> kKeys = {
      {"enter", "Return"},   {"return", "Return"},       {"space", "space"},   {"esc", "Escape"}, {"escape", "Escape"},
      {"tab", "Tab"},        {"backspace", "BackSpace"}, {"delete", "Delete"}, {"plus", "plus"},  {"up", "Up"},
      {"down", "Down"},      {"left", "Left"},           {"right", "Right"},   {"home", "Home"},  {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"insert", "Insert"}};
  std::string out, part;
  std::vector<std::string> parts;
  for (char c : text + "+") {
    if (c == '+' && !part.empty()) {
      parts.push_back(part);
      part.clear();
    } else if (c != ' ') {
      part.push_back(c);
    }
  }
  if (parts.empty()) return {};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string lower;
    for (char c : parts[i]) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    auto m = kModifiers.find(lower);
    if (m == kModifiers.end()) return {};
    out += m->second;
  }
  std::string key = parts.back(), lower;
  for (char c : key) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (auto k = kKeys.find(lower); k != kKeys.end()) key = k->second;
  else if (key.size() == 1) key = lower;
  return out + key;
}

GtkWidget* item_widget(const MenuEntry& entry, GtkAccelGroup* accel) {
  GtkWidget* item = nullptr;
  switch (entry.kind) {
    case MenuEntry::Kind::Separator: return gtk_separator_menu_item_new();
    case MenuEntry::Kind::Check:
      item = gtk_check_menu_item_new_with_mnemonic(entry.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      break;
    case MenuEntry::Kind::Icon: {
      item = gtk_menu_item_new();
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      if (!entry.icon_rgba.empty() && entry.icon_width && entry.icon_height &&
          entry.icon_rgba.size() == std::size_t(entry.icon_width) * entry.icon_height * 4) {
        GBytes* bytes = g_bytes_new(entry.icon_rgba.data(), entry.icon_rgba.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(entry.icon_width),
                                      static_cast<int>(entry.icon_height), static_cast<int>(entry.icon_width * 4));
        g_bytes_unref(bytes);
        gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf), FALSE, FALSE, 0);
        g_object_unref(pixbuf);
      }
      GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
      gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
      gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
      gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(item), box);
      break;
    }
    case MenuEntry::Kind::Item:
    case MenuEntry::Kind::Submenu: item = gtk_menu_item_new_with_mnemonic(entry.text.c_str()); break;
  }
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.kind == MenuEntry::Kind::Submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.children, accel));
  } else if (entry.on_activate) {
    g_signal_connect_data(item, "activate", G_CALLBACK(call_activate), new std::function<void()>(entry.on_activate),
                          free_activate, GConnectFlags(0));
  }
  if (accel && entry.accelerator) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk_accelerator(*entry.accelerator).c_str(), &key, &mods);
    if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  }
  return item;
}

void fill(GtkWidget* shell, const MenuSpec& spec, GtkAccelGroup* accel) {
  for (const auto& entry : spec) gtk_menu_shell_append(GTK_MENU_SHELL(shell), item_widget(entry, accel));
}

}  // namespace

GtkWidget* build_menu_bar(const MenuSpec& spec, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  fill(bar, spec, accel);
  return bar;
}

GtkWidget* build_menu(const MenuSpec& spec, GtkAccelGroup* accel) {
  GtkWidget* menu = gtk_menu_new();
  if (accel) gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  fill(menu, spec, accel);
  return menu;
}

void GtkHostWindow::set_menu(std::optional<MenuSpec> menu) {
  BM_REQUIRE_MAIN_THREAD(*this);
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
  BM_REQUIRE_MAIN_THREAD(*this);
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

}  // namespace bm::host::gtk
