// The command keys the program's rule grants, and those the manifests know
// but the rule leaves out, written out independently of the manifests.
#pragma once

#include <string>
#include <vector>

namespace bm::context::testing {

// One plugin's bare name, without the "core:" prefix, and its commands in the snake_case form that
// command keys use.
struct PluginCommands {
  const char* plugin;
  std::vector<const char*> commands;
};

// Keys the program's rule grants: 104 commands across 13 plugins. For each plugin, this list plus
// kNotGranted makes up that manifest's command count, for example window 32 + 46 = 78 and webview
// 4 + 14 = 18.
inline const std::vector<PluginCommands> kGranted = {
    {"app", {"bundle_type", "identifier", "kelvo_version", "name", "register_listener", "remove_listener",
             "supports_multiple_windows", "version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"opener", {"open_url"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                "scene_identifier", "start_dragging", "theme", "title", "toggle_maximize"}},
};

// Keys the manifests know but the rule leaves out, 73 in all. Together with kGranted's 104 they
// give the 177 commands counted across manifests, shared names included. Plugins appear here in no
// sorted order, so keys_of of this table is not sorted.
inline const std::vector<PluginCommands> kNotGranted = {
    {"app", {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
             "set_app_theme", "set_dock_visibility"}},
    {"webview", {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
                 "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
                 "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
                 "webview_show"}},
    {"window", {"center", "create", "destroy", "hide", "maximize", "request_user_attention", "set_always_on_bottom",
                "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
                "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
                "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
                "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable",
                "set_min_size", "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
                "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints",
                "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces",
                "show", "start_resize_dragging", "unmaximize", "unminimize"}},
    {"deep-link", {"is_registered", "register", "unregister"}},
    {"opener", {"open_path", "reveal_item_in_dir"}},
    {"log", {"log"}},
};

// Expands a table into "plugin:<plugin>|<command>" keys in table order. For example, {"opener",
// {"open_url"}} gives "plugin:opener|open_url", the same form command_key returns for manifest
// "opener". It lives in bm::context::testing, apart from the test file's keys_of over a GrantMap.
inline std::vector<std::string> keys_of(const std::vector<PluginCommands>& table) {
  std::vector<std::string> keys;
  for (const auto& p : table) {
    // Entries are simply concatenated, so a plugin listed twice would add its keys twice with no
    // merging.
    for (const char* c : p.commands) keys.push_back(std::string("plugin:") + p.plugin + "|" + c);
  }
  return keys;
}

}  // namespace bm::context::testing
