// The "menu" facility: menus and menu items kept in the calling web view's
// resource table, shown by the host as a window's menu bar or a pop-up.
// Activations reach the page on the item's handler channel as the item's id.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.hpp"
#include "src/bridge/events/channel.hpp"
#include "src/bridge/dispatch/dispatch.hpp"
#include "src/bridge/commands/resources.hpp"

namespace bm::bridge {

enum class MenuKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

// One menu or item. Every field is guarded by the application's menu lock.
struct MenuNode final : Resource {
  MenuKind kind = MenuKind::MenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::vector<std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0, icon_height = 0;
  std::string predefined;  // the predefined item's name, "Separator", "Copy"...
  std::vector<std::shared_ptr<MenuNode>> items;
  std::optional<PageChannel> handler;
  ResourceId rid = 0;  // under which the calling web view's table holds it
};

framework::CommandTable menu_commands();

// What the host shows for a menu: its items, with their activations wired.
host::MenuSpec menu_spec(const framework::ApplicationHandle& app, const std::shared_ptr<MenuNode>& menu);

}  // namespace bm::bridge
