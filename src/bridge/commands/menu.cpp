/*
 * Keeps each application's menus as a tree of nodes that page commands build and change, and shows
 * that tree in windows. A MenuCall serves one command while holding MenuState's recursive mutex;
 * the nodes it creates go into the invocation's resource table and are referred to by rid. After a
 * change, refresh rebuilds a host::MenuSpec for every window that has a menu and sets it on the
 * main thread. menu_spec turns the nodes into entries whose activation callbacks hold only weak
 * pointers. On activation, activate toggles a check, runs a predefined action and sends the node's
 * id over the node's handler channel.
 */
#include "src/bridge/commands/menu.hpp"

#include <algorithm>
#include <map>

#include "src/bridge/dispatch/command.hpp"
#include "src/bridge/commands/image.hpp"

namespace bm::bridge {

using nlohmann::json;

namespace {

struct MenuKindName {
  MenuKind kind;
  const char* name;
};
// These names are the ones pages send in "kind" and get back in node references.
constexpr MenuKindName kKinds[] = {
    {MenuKind::Menu, "Menu"},       {MenuKind::MenuItem, "MenuItem"}, {MenuKind::Predefined, "Predefined"},
    {MenuKind::Submenu, "Submenu"}, {MenuKind::Check, "Check"},       {MenuKind::Icon, "Icon"}};

const char* kind_name(MenuKind k) {
  for (const auto& n : kKinds)
    if (n.kind == k) return n.name;
  return "MenuItem";
}

// Only strings are matched, exactly and case-sensitively, so "check" or 3 both fail with the
// unknown-variant message that lists the accepted names.
Result<MenuKind> kind_from(const json& v) {
  if (v.is_string())
    for (const auto& n : kKinds)
      if (v.get<std::string>() == n.name) return n.kind;
  return fail("unknown variant " + v.dump() +
              ", expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, "
              "`Check`, `Icon`");
}

// The menus each window shows, and the one lock of every menu node.
struct MenuState {
  // It is recursive because run holds it while create, refresh and menu_spec take it again on the
  // same thread.
  std::recursive_mutex mu;
  std::map<std::string, std::shared_ptr<MenuNode>> window_menus;
  std::shared_ptr<MenuNode> app_menu;
  // Source of the ids generated when options give none; it is shared by every menu of the
  // application, and the first generated id is "1".
  std::uint64_t next_id = 0;
};

// The first call for an application manages a new state; later calls get that same state.
std::shared_ptr<MenuState> menu_state(const framework::ApplicationHandle& app) {
  if (auto s = app.try_state<MenuState>()) return s;
  app.manage(std::make_shared<MenuState>());
  return app.try_state<MenuState>();
}

// Default texts of the predefined items; Separator has none.
const std::map<std::string, std::string>& predefined_texts() {
  // The keys are the only predefined item names that are accepted, and each value is the text an
  // item gets when no text is given, e.g. "Copy" gets "_Copy".
  static const std::map<std::string, std::string> k = {{"Separator", ""},
                                                       {"Copy", "_Copy"},
                                                       {"Cut", "Cu_t"},
                                                       {"Paste", "_Paste"},
                                                       {"SelectAll", "Select _All"},
                                                       {"Undo", "_Undo"},
                                                       {"Redo", "_Redo"},
                                                       {"Minimize", "_Minimize"},
                                                       {"Maximize", "Ma_ximize"},
                                                       {"Fullscreen", "_Fullscreen"},
                                                       {"Hide", "_Hide"},
                                                       {"HideOthers", "Hide _Others"},
                                                       {"ShowAll", "Show _All"},
                                                       {"CloseWindow", "_Close Window"},
                                                       {"Quit", "_Quit"},
                                                       {"About", "_About"},
                                                       {"Services", "Services"},
                                                       {"BringAllToFront", "Bring All to Front"}};
  return k;
}

// node_ref answers [rid, id, kind name], e.g. [5, "3", "Check"], while rid_id leaves the kind out.
json node_ref(const MenuNode& n) { return json::array({n.rid, n.id, kind_name(n.kind)}); }
json rid_id(const MenuNode& n) { return json::array({n.rid, n.id}); }

class MenuCall {
 public:
  // The state and the resource table are fetched once per command and used by every helper below.
  MenuCall(Invocation& inv)
      : inv_(inv), args_(inv.command, inv.body), state_(menu_state(inv.app)), table_(resource_table(inv)) {}

  CommandResult run();
  // The menu or submenu of "rid" and "kind", which a pop-up shows.
  Result<std::shared_ptr<MenuNode>> container() {
    // Only Menu and Submenu nodes pass. Any other kind is reported with the same invalid-resource
    // message as an unknown rid.
    auto n = target();
    if (!n) return n;
    if ((*n)->kind != MenuKind::Menu && (*n)->kind != MenuKind::Submenu)
      return Error{invalid_resource_message((*n)->rid)};
    return n;
  }

 private:
  Result<std::shared_ptr<MenuNode>> node(const json& rid, std::optional<MenuKind> kind = std::nullopt) {
    // A node of the wrong kind is refused with the same message as a rid that is not in the table.
    auto id = read_value<ResourceId>(rid);
    if (!id) return id.error();
    auto n = table_->get<MenuNode>(*id);
    if (!n) return n.error();
    if (kind && (*n)->kind != *kind) return Error{invalid_resource_message(*id)};
    return n;
  }
  // The node of "rid", of the kind in "kind" when that is read.
  Result<std::shared_ptr<MenuNode>> target(bool with_kind = true) {
    // With with_kind false, the "kind" argument is neither required nor read; the callers that do
    // this check the kind themselves.
    auto rid = args_.get<json>("rid");
    if (!rid) return rid.error();
    std::optional<MenuKind> kind;
    if (with_kind) {
      auto k = args_.get<json>("kind");
      if (!k) return k.error();
      auto parsed = kind_from(*k);
      if (!parsed) return fail(invalid_args("kind", inv_.command, parsed.message()));
      kind = *parsed;
    }
    auto n = node(*rid, kind);
    if (!n) return n.error();
    return n;
  }
  std::shared_ptr<MenuNode> keep(std::shared_ptr<MenuNode> n) {
    // A node enters the resource table only here, once all its own fields and items have been
    // read. Children made from "items" are added before their parent, and they stay in the table
    // if a later sibling or the parent fails.
    n->rid = table_->add(n);
    return n;
  }
  Status icon_from(const json& icon, MenuNode& n);
  Result<std::shared_ptr<MenuNode>> create(MenuKind kind, const json& options);
  // An entry of "items": an existing item as [rid, kind], or the options of a new one.
  Result<std::shared_ptr<MenuNode>> item_from(const json& entry);
  Result<std::vector<std::shared_ptr<MenuNode>>> items_from(const json& value);
  void refresh();

  Invocation& inv_;
  Args args_;
  std::shared_ptr<MenuState> state_;
  std::shared_ptr<ResourceTable> table_;
};

// An icon comes in three forms: null clears it, a number is the rid of an Image in the table, and
// an object holds rgba, width and height checked by make_image. Anything else, such as a path
// string, fails as missing decoding. The pixels are copied into the node, so the node keeps its
// icon when the Image leaves the table.
Status MenuCall::icon_from(const json& icon, MenuNode& n) {
  if (icon.is_null()) {
    n.icon_rgba.clear();
    n.icon_width = n.icon_height = 0;
    return {};
  }
  std::shared_ptr<Image> image;
  if (icon.is_number()) {
    auto rid = read_value<ResourceId>(icon);
    if (!rid) return rid.error();
    auto found = table_->get<Image>(*rid);
    if (!found) return found.error();
    image = *found;
  } else if (icon.is_object()) {
    const BridgeBody body(icon);  // Args keeps a pointer to it
    Args fields("icon", body);
    auto rgba = fields.bytes("rgba");
    if (!rgba) return rgba.error();
    auto width = fields.get<std::uint32_t>("width"), height = fields.get<std::uint32_t>("height");
    if (!width) return width.error();
    if (!height) return height.error();
    auto made = make_image(std::move(*rgba), *width, *height);
    if (!made) return made.error();
    image = *made;
  } else {
    return fail(std::string(kImageDecodingMissing));
  }
  n.icon_rgba.assign(image->rgba.begin(), image->rgba.end());
  n.icon_width = image->width;
  n.icon_height = image->height;
  return {};
}

// Options that are not an object count as empty, so null options give every default. In each
// field, missing or null means the default, and a wrong type fails as invalid "options".
Result<std::shared_ptr<MenuNode>> MenuCall::create(MenuKind kind, const json& options) {
  auto n = std::make_shared<MenuNode>();
  n->kind = kind;
  const json o = options.is_object() ? options : json::object();
  auto text_field = [&](const char* key) -> Result<std::optional<std::string>> {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<std::string>();
    auto v = read_value<std::string>(*it);
    if (!v) return fail(invalid_args("options", inv_.command, v.message()));
    return std::optional<std::string>(*v);
  };
  auto bool_field = [&](const char* key, bool fallback) -> Result<bool> {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return fallback;
    auto v = read_value<bool>(*it);
    if (!v) return fail(invalid_args("options", inv_.command, v.message()));
    return *v;
  };
  auto id = text_field("id");
  if (!id) return id.error();
  // An id given by the page is used as it stands and may repeat another node's id. Only nodes
  // without one take the next counter value.
  n->id = *id ? **id : std::to_string(++state_->next_id);
  auto text = text_field("text");
  if (!text) return text.error();
  n->text = text->value_or("");
  auto enabled = bool_field("enabled", true);
  if (!enabled) return enabled.error();
  n->enabled = *enabled;
  auto accelerator = text_field("accelerator");
  if (!accelerator) return accelerator.error();
  n->accelerator = *accelerator;
  if (kind == MenuKind::Check) {
    auto checked = bool_field("checked", false);
    if (!checked) return checked.error();
    n->checked = *checked;
  }
  // "icon" is read only for Icon nodes, just as "checked" is read only for Check nodes; other
  // kinds ignore these keys.
  if (kind == MenuKind::Icon && o.contains("icon")) {
    if (auto s = icon_from(o["icon"], *n); !s) return fail(invalid_args("options", inv_.command, s.message()));
  }
  if (kind == MenuKind::Predefined) {
    auto item = o.find("item");
    std::string name;
    if (item != o.end() && item->is_string()) name = item->get<std::string>();
    else if (item != o.end() && item->is_object() && item->size() == 1) name = item->begin().key();
    if (!predefined_texts().count(name))
      return fail(
          invalid_args("options", inv_.command,
                       "unknown predefined menu item " + (item == o.end() ? std::string("(none)") : item->dump())));
    n->predefined = name;
    // The default text applies only when no text was given; an explicit "" stays empty.
    if (!*text) n->text = predefined_texts().at(name);
  }
  if ((kind == MenuKind::Menu || kind == MenuKind::Submenu) && o.contains("items")) {
    auto items = items_from(o["items"]);
    if (!items) return items.error();
    n->items = std::move(*items);
  }
  return keep(n);
}

Result<std::shared_ptr<MenuNode>> MenuCall::item_from(const json& entry) {
  // An array whose first element is a number refers to an existing node. The kind is read from its
  // last element, so both [rid, kind] and node_ref's [rid, id, kind] are accepted.
  if (entry.is_array() && entry.size() >= 2 && entry[0].is_number()) {
    auto kind = kind_from(entry.back());
    if (!kind) return fail(invalid_args("items", inv_.command, kind.message()));
    return node(entry[0], *kind);
  }
  if (!entry.is_object()) return fail(invalid_args("items", inv_.command, invalid_type(entry, "a menu item")));
  MenuKind kind = MenuKind::MenuItem;
  // The kind is guessed from the keys in this order, so an object with both "items" and "checked"
  // becomes a Submenu. An object with none of these keys is a plain MenuItem, and a Menu cannot
  // come from an object.
  if (entry.contains("item")) kind = MenuKind::Predefined;
  else if (entry.contains("items")) kind = MenuKind::Submenu;
  else if (entry.contains("checked")) kind = MenuKind::Check;
  else if (entry.contains("icon")) kind = MenuKind::Icon;
  return create(kind, entry);
}

Result<std::vector<std::shared_ptr<MenuNode>>> MenuCall::items_from(const json& value) {
  std::vector<std::shared_ptr<MenuNode>> out;
  // One item may come alone instead of in a list.
  const bool single = value.is_object() || (value.is_array() && !value.empty() && value[0].is_number());
  const json list = single ? json::array({value}) : value;
  if (!list.is_array()) return fail(invalid_args("items", inv_.command, invalid_type(value, "a sequence")));
  for (const auto& entry : list) {
    auto item = item_from(entry);
    if (!item) return item.error();
    out.push_back(std::move(*item));
  }
  return out;
}

// Every window with a menu is rebuilt, not only the one whose menu changed, and labels whose
// window is gone are skipped. The specs are built here under the lock, so the main-thread task
// only sets copies.
void MenuCall::refresh() {
  std::vector<std::pair<std::shared_ptr<host::Window>, host::MenuSpec>> shown;
  for (const auto& [label, menu] : state_->window_menus)
    if (auto w = inv_.app.get_window(label)) shown.emplace_back(w, menu_spec(inv_.app, menu));
  inv_.app.run_on_main_thread([shown = std::move(shown)] {
    for (const auto& [w, spec] : shown) w->set_menu(spec);
  });
}

CommandResult MenuCall::run() {
  const std::string& c = inv_.command;
  // The lock is held for the whole command, including the refresh at its end.
  std::lock_guard lock(state_->mu);
  if (c == "new") {
    auto kind_arg = args_.get<json>("kind");
    if (!kind_arg) return kind_arg.error();
    auto kind = kind_from(*kind_arg);
    if (!kind) return fail(invalid_args("kind", c, kind.message()));
    auto options = args_.optional<json>("options");
    if (!options) return options.error();
    std::optional<PageChannel> handler;
    // When "handler" is absent or null, the node has no channel; any other value must read as a
    // channel or the command fails.
    if (find_arg(inv_, "handler") && !find_arg(inv_, "handler")->is_null()) {
      auto ch = channel_arg(inv_, "handler");
      if (!ch) return ch.error();
      handler = *ch;
    }
    // Missing "options" counts as an empty object.
    auto n = create(*kind, options->value_or(json::object()));
    if (!n) return n.error();
    (*n)->handler = handler;
    return rid_id(**n);
  }
  if (c == "create_default") {
    // Each submenu and item is a new node in the table, and "CloseWindow" appears twice as two
    // separate nodes. The answer names only the top menu.
    auto predefined = [&](const char* name) { return create(MenuKind::Predefined, {{"item", name}}); };
    json layout = {
        {"File", {"CloseWindow", "Quit"}},
        {"Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator", "SelectAll"}},
        {"View", {"Fullscreen"}},
        {"Window", {"Minimize", "Maximize", "Separator", "CloseWindow"}},
    };
    auto menu = create(MenuKind::Menu, json::object());
    if (!menu) return menu.error();
    for (const char* title : {"File", "Edit", "View", "Window"}) {
      auto sub = create(MenuKind::Submenu, {{"text", title}});
      if (!sub) return sub.error();
      for (const auto& name : layout[title]) {
        auto item = predefined(name.get<std::string>().c_str());
        if (!item) return item.error();
        (*sub)->items.push_back(*item);
      }
      (*menu)->items.push_back(*sub);
    }
    return rid_id(**menu);
  }
  if (c == "append" || c == "prepend" || c == "insert") {
    auto menu = container();
    if (!menu) return menu.error();
    auto items_arg = args_.get<json>("items");
    if (!items_arg) return items_arg.error();
    // prepend inserts at 0 and append at the end, while insert clamps its position: position 10 in
    // a menu of 3 items inserts at 3.
    std::size_t at = c == "prepend" ? 0 : (*menu)->items.size();
    if (c == "insert") {
      auto position = args_.get<std::uint32_t>("position");
      if (!position) return position.error();
      at = std::min<std::size_t>(*position, (*menu)->items.size());
    }
    auto items = items_from(*items_arg);
    if (!items) return items.error();
    auto& list = (*menu)->items;
    // The position is fixed before the items are read. If an item fails, the list stays unchanged,
    // although nodes made before the failure remain in the table.
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), items->begin(), items->end());
    refresh();
    return json();
  }
  if (c == "remove" || c == "remove_at") {
    auto menu = container();
    if (!menu) return menu.error();
    auto& list = (*menu)->items;
    if (c == "remove_at") {
      auto position = args_.get<std::uint32_t>("position");
      if (!position) return position.error();
      // A position past the end answers null without an error, unlike remove, which fails when the
      // item is not in the menu.
      if (*position >= list.size()) return json();
      auto gone = list[*position];
      list.erase(list.begin() + *position);
      refresh();
      return node_ref(*gone);
    }
    auto item_arg = args_.get<json>("item");
    if (!item_arg) return item_arg.error();
    auto item = item_from(*item_arg);
    if (!item) return item.error();
    // Items are compared by node identity, so the item must be the very node in the list, given as
    // a reference; only its first occurrence is removed.
    auto it = std::find(list.begin(), list.end(), *item);
    if (it == list.end()) return fail("the item is not in this menu");
    list.erase(it);
    refresh();
    return json();
  }
  if (c == "items" || c == "get") {
    auto menu = container();
    if (!menu) return menu.error();
    if (c == "items") {
      json out = json::array();
      for (const auto& item : (*menu)->items) out.push_back(node_ref(*item));
      return out;
    }
    // Only direct children are searched, and the first one with that id wins; when none matches,
    // the answer is null.
    auto id = args_.get<std::string>("id");
    if (!id) return id.error();
    for (const auto& item : (*menu)->items)
      if (item->id == *id) return node_ref(*item);
    return json();
  }
  if (c == "set_as_app_menu" || c == "set_as_window_menu" || c == "set_as_windows_menu_for_nsapp" ||
      c == "set_as_help_menu_for_nsapp") {
    auto menu = target(false);
    if (!menu) return menu.error();
    if ((*menu)->kind != MenuKind::Menu && (*menu)->kind != MenuKind::Submenu)
      return Error{invalid_resource_message((*menu)->rid)};
    // Both commands still check that the target is a menu or submenu, then answer null.
    if (c == "set_as_windows_menu_for_nsapp" || c == "set_as_help_menu_for_nsapp") return json();  // no such menus here
    json previous;
    // The application menu is copied into the slot of each window present now, and the previous
    // application menu, or null, is answered.
    if (c == "set_as_app_menu") {
      // No application-wide menu bar here: every window shows the application's menu.
      if (state_->app_menu) previous = rid_id(*state_->app_menu);
      state_->app_menu = *menu;
      for (const auto& label : inv_.app.window_labels()) state_->window_menus[label] = *menu;
    } else {
      auto label = args_.optional<std::string>("window");
      if (!label) return label.error();
      // A missing or empty "window" means the window of the calling web view.
      auto window = !*label || (*label)->empty() ? inv_.webview.window.lock() : inv_.app.get_window(**label);
      if (!window) return fail("window not found");
      auto& slot = state_->window_menus[window->label()];
      if (slot) previous = rid_id(*slot);
      slot = *menu;
    }
    refresh();
    return previous;
  }
  // set_icon needs an Icon node, while the checked commands need a Check node; is_checked answers
  // without refreshing.
  if (c == "is_checked" || c == "set_checked" || c == "set_icon") {
    auto n = target(false);
    if (!n) return n.error();
    const MenuKind want = c == "set_icon" ? MenuKind::Icon : MenuKind::Check;
    if ((*n)->kind != want) return Error{invalid_resource_message((*n)->rid)};
    if (c == "is_checked") return json((*n)->checked);
    if (c == "set_checked") {
      auto checked = args_.get<bool>("checked");
      if (!checked) return checked.error();
      (*n)->checked = *checked;
    } else {
      auto icon = args_.optional<json>("icon");
      if (!icon) return icon.error();
      // A missing "icon" counts as null and clears the icon.
      if (auto s = icon_from(icon->value_or(json()), **n); !s) return fail(invalid_args("icon", c, s.message()));
    }
    refresh();
    return json();
  }
  // text, set_text, is_enabled, set_enabled, set_accelerator
  auto n = target();
  if (!n) return n.error();
  if (c == "text") return json((*n)->text);
  if (c == "is_enabled") return json((*n)->enabled);
  if (c == "set_text") {
    auto text = args_.get<std::string>("text");
    if (!text) return text.error();
    (*n)->text = *text;
  } else if (c == "set_enabled") {
    auto enabled = args_.get<bool>("enabled");
    if (!enabled) return enabled.error();
    (*n)->enabled = *enabled;
  } else {
    // A missing or null accelerator clears it.
    auto accelerator = args_.optional<std::string>("accelerator");
    if (!accelerator) return accelerator.error();
    (*n)->accelerator = *accelerator;
  }
  refresh();
  return json();
}

// What a predefined item does when chosen: window items act on the window
// whose menu it is (the focused one), edit items on its page.
void run_predefined(const framework::ApplicationHandle& app, const std::string& name) {
  // The chosen window is the last focused one in label order, or, when none is focused, the first
  // window found.
  std::shared_ptr<host::Window> window;
  for (const auto& label : app.window_labels()) {
    auto w = app.get_window(label);
    if (w && (!window || w->state(host::WindowState::Focused))) window = w;
  }
  static const std::map<std::string, std::string> kEdit = {{"Copy", "copy"},   {"Cut", "cut"},
                                                           {"Paste", "paste"}, {"SelectAll", "selectAll"},
                                                           {"Undo", "undo"},   {"Redo", "redo"}};
  // Quit exits even with no window. Names not handled below, such as About or Fullscreen, do
  // nothing here.
  if (name == "Quit") app.exit(0);
  if (!window) return;
  // Edit items run document.execCommand in the chosen window's page, e.g. "Cut" becomes
  // execCommand('cut').
  if (auto e = kEdit.find(name); e != kEdit.end()) window->eval("document.execCommand('" + e->second + "')");
  else if (name == "Minimize") window->minimize();
  else if (name == "Maximize") window->set_maximized(!window->state(host::WindowState::Maximized));
  else if (name == "CloseWindow") window->close();
}

// A node no longer alive is ignored. Its fields are copied under the lock, and the window actions
// and the handler message run after the lock is released.
void activate(const framework::ApplicationHandle& app, const std::weak_ptr<MenuNode>& weak) {
  auto n = weak.lock();
  if (!n) return;
  auto state = menu_state(app);
  std::optional<PageChannel> handler;
  std::string id, predefined;
  {
    std::lock_guard lock(state->mu);
    if (n->kind == MenuKind::Check) n->checked = !n->checked;
    handler = n->handler;
    id = n->id;
    predefined = n->predefined;
  }
  if (!predefined.empty()) run_predefined(app, predefined);
  // The page receives the node's id as a JSON string, and the result of the send is dropped.
  if (handler) (void)send_on_channel(*handler, json(id));
}

}  // namespace

// The top node itself is not an entry; each of its items becomes one, and their children become
// nested entries through the recursive std::function.
host::MenuSpec menu_spec(const framework::ApplicationHandle& app, const std::shared_ptr<MenuNode>& menu) {
  auto state = menu_state(app);
  std::lock_guard lock(state->mu);
  // The application is held weakly, so the callbacks kept by the host menus do not keep the
  // application state alive; once it is gone, activation does nothing.
  std::weak_ptr<framework::AppState> weak_app = app.raw();
  std::function<host::MenuEntry(const std::shared_ptr<MenuNode>&)> entry = [&](const std::shared_ptr<MenuNode>& n) {
    host::MenuEntry e;
    switch (n->kind) {
      case MenuKind::Submenu:
      case MenuKind::Menu: e.kind = host::MenuEntry::Kind::Submenu; break;
      case MenuKind::Check: e.kind = host::MenuEntry::Kind::Check; break;
      case MenuKind::Icon: e.kind = host::MenuEntry::Kind::Icon; break;
      case MenuKind::Predefined:
        // A predefined Separator becomes a separator, while every other predefined item is a plain
        // item whose action comes from activate.
        e.kind = n->predefined == "Separator" ? host::MenuEntry::Kind::Separator : host::MenuEntry::Kind::Item;
        break;
      case MenuKind::MenuItem: e.kind = host::MenuEntry::Kind::Item; break;
    }
    e.text = n->text;
    e.enabled = n->enabled;
    e.checked = n->checked;
    e.accelerator = n->accelerator;
    e.icon_rgba = n->icon_rgba;
    e.icon_width = n->icon_width;
    e.icon_height = n->icon_height;
    for (const auto& child : n->items) e.children.push_back(entry(child));
    std::weak_ptr<MenuNode> weak = n;
    e.on_activate = [weak_app, weak] {
      if (auto s = weak_app.lock()) activate(framework::ApplicationHandle(s), weak);
    };
    return e;
  };
  host::MenuSpec spec;
  for (const auto& item : menu->items) spec.push_back(entry(item));
  return spec;
}

namespace {

// Shown from a worker, which waits for the main thread to show the menu.
CommandResult popup(Invocation& i) {
  Args args(i.command, i.body);
  // The menu is found the same way as in MenuCall commands, so "rid" and "kind" are both required.
  auto menu = MenuCall(i).container();
  if (!menu) return menu.error();
  auto label = args.optional<std::string>("window");
  if (!label) return label.error();
  auto window = !*label || (*label)->empty() ? i.webview.window.lock() : i.app.get_window(**label);
  if (!window) return fail("window not found");
  auto at_arg = args.optional<json>("at");
  if (!at_arg) return at_arg.error();
  std::optional<json> at_json = *at_arg;
  bool logical = false;
  // "at" may be {"Physical":{x,y}}, {"Logical":{x,y}} or a bare {x,y}, which counts as physical.
  // Coordinates are truncated to int before scaling, so a logical x of 10.7 at scale 1.5 becomes
  // 10 and then 15.
  if (at_json && at_json->is_object() && at_json->size() == 1 &&
      (at_json->contains("Physical") || at_json->contains("Logical"))) {
    logical = at_json->contains("Logical");
    at_json = at_json->begin().value();
  }
  std::optional<host::Point> at;
  if (at_json) {
    if (!at_json->is_object()) return fail(invalid_args("at", i.command, invalid_type(*at_json, "a position")));
    // A missing or non-numeric x or y fails, and the error reported is x's when x is the one at
    // fault.
    auto x = read_value<double>(at_json->value("x", json())), y = read_value<double>(at_json->value("y", json()));
    if (!x || !y) return fail(invalid_args("at", i.command, (!x ? x : y).message()));
    at = host::Point{static_cast<int>(*x), static_cast<int>(*y)};
  }
  auto spec = menu_spec(i.app, *menu);
  return ask_main_thread<json>(i.app, [window, spec = std::move(spec), at, logical]() mutable {
    if (at && logical) {
      const double scale = window->geometry().scale_factor;
      at = host::Point{static_cast<int>(at->x * scale), static_cast<int>(at->y * scale)};
    }
    window->popup_menu(std::move(spec), at);
    return json();
  });
}

}  // namespace

framework::CommandTable menu_commands() {
  using framework::CommandThread;
  // popup and the two set_as commands run as worker tasks; every other menu command runs on the
  // caller's thread.
  framework::CommandTable table{answered("popup", CommandThread::Worker, popup)};
  auto run = [](Invocation& i) { return MenuCall(i).run(); };
  for (const char* name : {"set_as_app_menu", "set_as_window_menu"})
    table.add(answered(name, CommandThread::Worker, run));
  for (const char* name : {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items",
                           "get", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "text", "set_text",
                           "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"})
    table.add(answered(name, CommandThread::Caller, run));
  return table;
}

}  // namespace bm::bridge
