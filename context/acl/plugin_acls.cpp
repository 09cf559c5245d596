// The fifteen permission manifests of the page bridge, as literal data.
//
// Each command c has "allow-c" and "deny-c" (with "_" written as "-"); the
// tables list them in identifier order, "allow-" first. Default-group
// members keep their stored order, which is not identifier order.
#include "context/acl/plugin_acls.hpp"

#include <span>
#include <string_view>

namespace bm::context {
namespace {

// One permission row. make_permission turns it into a PermissionDef with at most one admitted and
// at most one refused command.
struct PermissionLiteral {
  // Unique within its manifest's table; references name it after the manifest key and a colon.
  std::string_view identifier;
  // one_or_none turns an empty value into an empty allow list.
  std::string_view allow;  // empty: admits no command
  std::string_view deny;   // empty: refuses no command
  // Only opener's allow-default-urls sets this; each URL becomes one allow scope entry.
  std::span<const std::string_view> scope_allow_urls = {};
};

struct ManifestLiteral {
  // References use this key before their last colon. Keys starting with "core:" lose that prefix
  // in command keys and global scope names.
  std::string_view key;
  // Empty for "core", whose manifest has only a default group.
  std::span<const PermissionLiteral> permissions;
  // Unqualified identifiers, resolved against this same manifest, except in core's list, whose
  // members are qualified and point at other manifests.
  std::span<const std::string_view> default_members;
};

// make_permission wraps each of these as a {"url": pattern} object. allow-default-urls has no
// commands, so apply_permission merges them into the "opener" global scope rather than a numbered
// record.
constexpr std::string_view kOpenerDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Only qualified references to other manifests' default groups. Resolving "core:default" therefore
// expands into these nine groups, which is the two-level nesting resolve_group expects. Log,
// opener, process and the other non-core manifests are not reached from here.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

// Fifteen commands, each with one allow row and one deny row.
constexpr PermissionLiteral kCoreAppPermissions[] = {
    {"allow-app-hide", "app_hide", {}},
    {"allow-app-show", "app_show", {}},
    {"allow-bundle-type", "bundle_type", {}},
    {"allow-default-window-icon", "default_window_icon", {}},
    {"allow-fetch-data-store-identifiers", "fetch_data_store_identifiers", {}},
    {"allow-identifier", "identifier", {}},
    {"allow-kelvo-version", "kelvo_version", {}},
    {"allow-name", "name", {}},
    {"allow-register-listener", "register_listener", {}},
    {"allow-remove-data-store", "remove_data_store", {}},
    {"allow-remove-listener", "remove_listener", {}},
    {"allow-set-app-theme", "set_app_theme", {}},
    {"allow-set-dock-visibility", "set_dock_visibility", {}},
    {"allow-supports-multiple-windows", "supports_multiple_windows", {}},
    {"allow-version", "version", {}},
    {"deny-app-hide", {}, "app_hide"},
    {"deny-app-show", {}, "app_show"},
    {"deny-bundle-type", {}, "bundle_type"},
    {"deny-default-window-icon", {}, "default_window_icon"},
    {"deny-fetch-data-store-identifiers", {}, "fetch_data_store_identifiers"},
    {"deny-identifier", {}, "identifier"},
    {"deny-kelvo-version", {}, "kelvo_version"},
    {"deny-name", {}, "name"},
    {"deny-register-listener", {}, "register_listener"},
    {"deny-remove-data-store", {}, "remove_data_store"},
    {"deny-remove-listener", {}, "remove_listener"},
    {"deny-set-app-theme", {}, "set_app_theme"},
    {"deny-set-dock-visibility", {}, "set_dock_visibility"},
    {"deny-supports-multiple-windows", {}, "supports_multiple_windows"},
    {"deny-version", {}, "version"},
};
// Eight of the fifteen allow rows. The default group does not admit app_hide, app_show,
// default_window_icon, fetch_data_store_identifiers, remove_data_store, set_app_theme or
// set_dock_visibility; these need an explicit reference.
constexpr std::string_view kCoreAppDefault[] = {
    "allow-version",         "allow-name",
    "allow-kelvo-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

// Four commands. Their grants are keyed "plugin:event|emit" and so on, because plugin_name_of
// drops "core:".
constexpr PermissionLiteral kCoreEventPermissions[] = {
    {"allow-emit", "emit", {}},         {"allow-emit-to", "emit_to", {}},  {"allow-listen", "listen", {}},
    {"allow-unlisten", "unlisten", {}}, {"deny-emit", {}, "emit"},         {"deny-emit-to", {}, "emit_to"},
    {"deny-listen", {}, "listen"},      {"deny-unlisten", {}, "unlisten"},
};
// All four allow rows, in an order different from the table's. Resolution order only affects the
// order of scope refs, and these rows are unscoped.
constexpr std::string_view kCoreEventDefault[] = {
    "allow-listen",
    "allow-unlisten",
    "allow-emit",
    "allow-emit-to",
};

// Five commands, each with allow and deny rows.
constexpr PermissionLiteral kCoreImagePermissions[] = {
    {"allow-from-bytes", "from_bytes", {}},
    {"allow-from-path", "from_path", {}},
    {"allow-new", "new", {}},
    {"allow-rgba", "rgba", {}},
    {"allow-size", "size", {}},
    {"deny-from-bytes", {}, "from_bytes"},
    {"deny-from-path", {}, "from_path"},
    {"deny-new", {}, "new"},
    {"deny-rgba", {}, "rgba"},
    {"deny-size", {}, "size"},
};
// All five allow rows.
constexpr std::string_view kCoreImageDefault[] = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size",
};

// Twenty-two commands, each with allow and deny rows.
constexpr PermissionLiteral kCoreMenuPermissions[] = {
    {"allow-append", "append", {}},
    {"allow-create-default", "create_default", {}},
    {"allow-get", "get", {}},
    {"allow-insert", "insert", {}},
    {"allow-is-checked", "is_checked", {}},
    {"allow-is-enabled", "is_enabled", {}},
    {"allow-items", "items", {}},
    {"allow-new", "new", {}},
    {"allow-popup", "popup", {}},
    {"allow-prepend", "prepend", {}},
    {"allow-remove", "remove", {}},
    {"allow-remove-at", "remove_at", {}},
    {"allow-set-accelerator", "set_accelerator", {}},
    {"allow-set-as-app-menu", "set_as_app_menu", {}},
    {"allow-set-as-help-menu-for-nsapp", "set_as_help_menu_for_nsapp", {}},
    {"allow-set-as-window-menu", "set_as_window_menu", {}},
    {"allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp", {}},
    {"allow-set-checked", "set_checked", {}},
    {"allow-set-enabled", "set_enabled", {}},
    {"allow-set-icon", "set_icon", {}},
    {"allow-set-text", "set_text", {}},
    {"allow-text", "text", {}},
    {"deny-append", {}, "append"},
    {"deny-create-default", {}, "create_default"},
    {"deny-get", {}, "get"},
    {"deny-insert", {}, "insert"},
    {"deny-is-checked", {}, "is_checked"},
    {"deny-is-enabled", {}, "is_enabled"},
    {"deny-items", {}, "items"},
    {"deny-new", {}, "new"},
    {"deny-popup", {}, "popup"},
    {"deny-prepend", {}, "prepend"},
    {"deny-remove", {}, "remove"},
    {"deny-remove-at", {}, "remove_at"},
    {"deny-set-accelerator", {}, "set_accelerator"},
    {"deny-set-as-app-menu", {}, "set_as_app_menu"},
    {"deny-set-as-help-menu-for-nsapp", {}, "set_as_help_menu_for_nsapp"},
    {"deny-set-as-window-menu", {}, "set_as_window_menu"},
    {"deny-set-as-windows-menu-for-nsapp", {}, "set_as_windows_menu_for_nsapp"},
    {"deny-set-checked", {}, "set_checked"},
    {"deny-set-enabled", {}, "set_enabled"},
    {"deny-set-icon", {}, "set_icon"},
    {"deny-set-text", {}, "set_text"},
    {"deny-text", {}, "text"},
};
// Every one of the twenty-two allow rows, in stored order. No default group in this file contains
// a deny row, so resolving defaults never fills the denied table.
constexpr std::string_view kCoreMenuDefault[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

// Eight commands, each with allow and deny rows.
constexpr PermissionLiteral kCorePathPermissions[] = {
    {"allow-basename", "basename", {}}, {"allow-dirname", "dirname", {}},
    {"allow-extname", "extname", {}},   {"allow-is-absolute", "is_absolute", {}},
    {"allow-join", "join", {}},         {"allow-normalize", "normalize", {}},
    {"allow-resolve", "resolve", {}},   {"allow-resolve-directory", "resolve_directory", {}},
    {"deny-basename", {}, "basename"},  {"deny-dirname", {}, "dirname"},
    {"deny-extname", {}, "extname"},    {"deny-is-absolute", {}, "is_absolute"},
    {"deny-join", {}, "join"},          {"deny-normalize", {}, "normalize"},
    {"deny-resolve", {}, "resolve"},    {"deny-resolve-directory", {}, "resolve_directory"},
};
// All eight allow rows.
constexpr std::string_view kCorePathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

// A single command, close. It shares its name with core:window's close, but the keys differ:
// "plugin:resources|close" against "plugin:window|close".
constexpr PermissionLiteral kCoreResourcesPermissions[] = {
    {"allow-close", "close", {}},
    {"deny-close", {}, "close"},
};
// The default group admits close.
constexpr std::string_view kCoreResourcesDefault[] = {
    "allow-close",
};

// Twelve commands, each with allow and deny rows.
constexpr PermissionLiteral kCoreTrayPermissions[] = {
    {"allow-get-by-id", "get_by_id", {}},
    {"allow-new", "new", {}},
    {"allow-remove-by-id", "remove_by_id", {}},
    {"allow-set-icon", "set_icon", {}},
    {"allow-set-icon-as-template", "set_icon_as_template", {}},
    {"allow-set-icon-with-as-template", "set_icon_with_as_template", {}},
    {"allow-set-menu", "set_menu", {}},
    {"allow-set-show-menu-on-left-click", "set_show_menu_on_left_click", {}},
    {"allow-set-temp-dir-path", "set_temp_dir_path", {}},
    {"allow-set-title", "set_title", {}},
    {"allow-set-tooltip", "set_tooltip", {}},
    {"allow-set-visible", "set_visible", {}},
    {"deny-get-by-id", {}, "get_by_id"},
    {"deny-new", {}, "new"},
    {"deny-remove-by-id", {}, "remove_by_id"},
    {"deny-set-icon", {}, "set_icon"},
    {"deny-set-icon-as-template", {}, "set_icon_as_template"},
    {"deny-set-icon-with-as-template", {}, "set_icon_with_as_template"},
    {"deny-set-menu", {}, "set_menu"},
    {"deny-set-show-menu-on-left-click", {}, "set_show_menu_on_left_click"},
    {"deny-set-temp-dir-path", {}, "set_temp_dir_path"},
    {"deny-set-title", {}, "set_title"},
    {"deny-set-tooltip", {}, "set_tooltip"},
    {"deny-set-visible", {}, "set_visible"},
};
// All twelve allow rows.
constexpr std::string_view kCoreTrayDefault[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

// Eighteen commands, each with allow and deny rows.
constexpr PermissionLiteral kCoreWebviewPermissions[] = {
    {"allow-clear-all-browsing-data", "clear_all_browsing_data", {}},
    {"allow-create-webview", "create_webview", {}},
    {"allow-create-webview-window", "create_webview_window", {}},
    {"allow-get-all-webviews", "get_all_webviews", {}},
    {"allow-internal-toggle-devtools", "internal_toggle_devtools", {}},
    {"allow-print", "print", {}},
    {"allow-reparent", "reparent", {}},
    {"allow-set-webview-auto-resize", "set_webview_auto_resize", {}},
    {"allow-set-webview-background-color", "set_webview_background_color", {}},
    {"allow-set-webview-focus", "set_webview_focus", {}},
    {"allow-set-webview-position", "set_webview_position", {}},
    {"allow-set-webview-size", "set_webview_size", {}},
    {"allow-set-webview-zoom", "set_webview_zoom", {}},
    {"allow-webview-close", "webview_close", {}},
    {"allow-webview-hide", "webview_hide", {}},
    {"allow-webview-position", "webview_position", {}},
    {"allow-webview-show", "webview_show", {}},
    {"allow-webview-size", "webview_size", {}},
    {"deny-clear-all-browsing-data", {}, "clear_all_browsing_data"},
    {"deny-create-webview", {}, "create_webview"},
    {"deny-create-webview-window", {}, "create_webview_window"},
    {"deny-get-all-webviews", {}, "get_all_webviews"},
    {"deny-internal-toggle-devtools", {}, "internal_toggle_devtools"},
    {"deny-print", {}, "print"},
    {"deny-reparent", {}, "reparent"},
    {"deny-set-webview-auto-resize", {}, "set_webview_auto_resize"},
    {"deny-set-webview-background-color", {}, "set_webview_background_color"},
    {"deny-set-webview-focus", {}, "set_webview_focus"},
    {"deny-set-webview-position", {}, "set_webview_position"},
    {"deny-set-webview-size", {}, "set_webview_size"},
    {"deny-set-webview-zoom", {}, "set_webview_zoom"},
    {"deny-webview-close", {}, "webview_close"},
    {"deny-webview-hide", {}, "webview_hide"},
    {"deny-webview-position", {}, "webview_position"},
    {"deny-webview-show", {}, "webview_show"},
    {"deny-webview-size", {}, "webview_size"},
};
// Only four of the eighteen: listing webviews, reading position and size, and
// internal_toggle_devtools. Creating, closing, showing, hiding, resizing or zooming a webview
// needs an explicit reference.
constexpr std::string_view kCoreWebviewDefault[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// The largest table. Lookups go by identifier, so row order here affects only the order in which
// build_plugin_acls inserts rows.
constexpr PermissionLiteral kCoreWindowPermissions[] = {
    {"allow-activity-name", "activity_name", {}},
    {"allow-available-monitors", "available_monitors", {}},
    {"allow-center", "center", {}},
    {"allow-close", "close", {}},
    {"allow-create", "create", {}},
    {"allow-current-monitor", "current_monitor", {}},
    {"allow-cursor-position", "cursor_position", {}},
    {"allow-destroy", "destroy", {}},
    {"allow-get-all-windows", "get_all_windows", {}},
    {"allow-hide", "hide", {}},
    {"allow-inner-position", "inner_position", {}},
    {"allow-inner-size", "inner_size", {}},
    {"allow-internal-toggle-maximize", "internal_toggle_maximize", {}},
    {"allow-is-always-on-top", "is_always_on_top", {}},
    {"allow-is-closable", "is_closable", {}},
    {"allow-is-decorated", "is_decorated", {}},
    {"allow-is-enabled", "is_enabled", {}},
    {"allow-is-focused", "is_focused", {}},
    {"allow-is-fullscreen", "is_fullscreen", {}},
    {"allow-is-maximizable", "is_maximizable", {}},
    {"allow-is-maximized", "is_maximized", {}},
    {"allow-is-minimizable", "is_minimizable", {}},
    {"allow-is-minimized", "is_minimized", {}},
    {"allow-is-resizable", "is_resizable", {}},
    {"allow-is-visible", "is_visible", {}},
    {"allow-maximize", "maximize", {}},
    {"allow-minimize", "minimize", {}},
    {"allow-monitor-from-point", "monitor_from_point", {}},
    {"allow-outer-position", "outer_position", {}},
    {"allow-outer-size", "outer_size", {}},
    {"allow-primary-monitor", "primary_monitor", {}},
    {"allow-request-user-attention", "request_user_attention", {}},
    {"allow-scale-factor", "scale_factor", {}},
    {"allow-scene-identifier", "scene_identifier", {}},
    {"allow-set-always-on-bottom", "set_always_on_bottom", {}},
    {"allow-set-always-on-top", "set_always_on_top", {}},
    {"allow-set-background-color", "set_background_color", {}},
    {"allow-set-badge-count", "set_badge_count", {}},
    {"allow-set-badge-label", "set_badge_label", {}},
    {"allow-set-closable", "set_closable", {}},
    {"allow-set-content-protected", "set_content_protected", {}},
    {"allow-set-cursor-grab", "set_cursor_grab", {}},
    {"allow-set-cursor-icon", "set_cursor_icon", {}},
    {"allow-set-cursor-position", "set_cursor_position", {}},
    {"allow-set-cursor-visible", "set_cursor_visible", {}},
    {"allow-set-decorations", "set_decorations", {}},
    {"allow-set-effects", "set_effects", {}},
    {"allow-set-enabled", "set_enabled", {}},
    {"allow-set-focus", "set_focus", {}},
    {"allow-set-focusable", "set_focusable", {}},
    {"allow-set-fullscreen", "set_fullscreen", {}},
    {"allow-set-icon", "set_icon", {}},
    {"allow-set-ignore-cursor-events", "set_ignore_cursor_events", {}},
    {"allow-set-max-size", "set_max_size", {}},
    {"allow-set-maximizable", "set_maximizable", {}},
    {"allow-set-min-size", "set_min_size", {}},
    {"allow-set-minimizable", "set_minimizable", {}},
    {"allow-set-overlay-icon", "set_overlay_icon", {}},
    {"allow-set-position", "set_position", {}},
    {"allow-set-progress-bar", "set_progress_bar", {}},
    {"allow-set-resizable", "set_resizable", {}},
    {"allow-set-shadow", "set_shadow", {}},
    {"allow-set-simple-fullscreen", "set_simple_fullscreen", {}},
    {"allow-set-size", "set_size", {}},
    {"allow-set-size-constraints", "set_size_constraints", {}},
    {"allow-set-skip-taskbar", "set_skip_taskbar", {}},
    {"allow-set-theme", "set_theme", {}},
    {"allow-set-title", "set_title", {}},
    {"allow-set-title-bar-style", "set_title_bar_style", {}},
    {"allow-set-visible-on-all-workspaces", "set_visible_on_all_workspaces", {}},
    {"allow-show", "show", {}},
    {"allow-start-dragging", "start_dragging", {}},
    {"allow-start-resize-dragging", "start_resize_dragging", {}},
    {"allow-theme", "theme", {}},
    {"allow-title", "title", {}},
    {"allow-toggle-maximize", "toggle_maximize", {}},
    {"allow-unmaximize", "unmaximize", {}},
    {"allow-unminimize", "unminimize", {}},
    {"deny-activity-name", {}, "activity_name"},
    {"deny-available-monitors", {}, "available_monitors"},
    {"deny-center", {}, "center"},
    {"deny-close", {}, "close"},
    {"deny-create", {}, "create"},
    {"deny-current-monitor", {}, "current_monitor"},
    {"deny-cursor-position", {}, "cursor_position"},
    {"deny-destroy", {}, "destroy"},
    {"deny-get-all-windows", {}, "get_all_windows"},
    {"deny-hide", {}, "hide"},
    {"deny-inner-position", {}, "inner_position"},
    {"deny-inner-size", {}, "inner_size"},
    {"deny-internal-toggle-maximize", {}, "internal_toggle_maximize"},
    {"deny-is-always-on-top", {}, "is_always_on_top"},
    {"deny-is-closable", {}, "is_closable"},
    {"deny-is-decorated", {}, "is_decorated"},
    {"deny-is-enabled", {}, "is_enabled"},
    {"deny-is-focused", {}, "is_focused"},
    {"deny-is-fullscreen", {}, "is_fullscreen"},
    {"deny-is-maximizable", {}, "is_maximizable"},
    {"deny-is-maximized", {}, "is_maximized"},
    {"deny-is-minimizable", {}, "is_minimizable"},
    {"deny-is-minimized", {}, "is_minimized"},
    {"deny-is-resizable", {}, "is_resizable"},
    {"deny-is-visible", {}, "is_visible"},
    {"deny-maximize", {}, "maximize"},
    {"deny-minimize", {}, "minimize"},
    {"deny-monitor-from-point", {}, "monitor_from_point"},
    {"deny-outer-position", {}, "outer_position"},
    {"deny-outer-size", {}, "outer_size"},
    {"deny-primary-monitor", {}, "primary_monitor"},
    {"deny-request-user-attention", {}, "request_user_attention"},
    {"deny-scale-factor", {}, "scale_factor"},
    {"deny-scene-identifier", {}, "scene_identifier"},
    {"deny-set-always-on-bottom", {}, "set_always_on_bottom"},
    {"deny-set-always-on-top", {}, "set_always_on_top"},
    {"deny-set-background-color", {}, "set_background_color"},
    {"deny-set-badge-count", {}, "set_badge_count"},
    {"deny-set-badge-label", {}, "set_badge_label"},
    {"deny-set-closable", {}, "set_closable"},
    {"deny-set-content-protected", {}, "set_content_protected"},
    {"deny-set-cursor-grab", {}, "set_cursor_grab"},
    {"deny-set-cursor-icon", {}, "set_cursor_icon"},
    {"deny-set-cursor-position", {}, "set_cursor_position"},
    {"deny-set-cursor-visible", {}, "set_cursor_visible"},
    {"deny-set-decorations", {}, "set_decorations"},
    {"deny-set-effects", {}, "set_effects"},
    {"deny-set-enabled", {}, "set_enabled"},
    {"deny-set-focus", {}, "set_focus"},
    {"deny-set-focusable", {}, "set_focusable"},
    {"deny-set-fullscreen", {}, "set_fullscreen"},
    {"deny-set-icon", {}, "set_icon"},
    {"deny-set-ignore-cursor-events", {}, "set_ignore_cursor_events"},
    {"deny-set-max-size", {}, "set_max_size"},
    {"deny-set-maximizable", {}, "set_maximizable"},
    {"deny-set-min-size", {}, "set_min_size"},
    {"deny-set-minimizable", {}, "set_minimizable"},
    {"deny-set-overlay-icon", {}, "set_overlay_icon"},
    {"deny-set-position", {}, "set_position"},
    {"deny-set-progress-bar", {}, "set_progress_bar"},
    {"deny-set-resizable", {}, "set_resizable"},
    {"deny-set-shadow", {}, "set_shadow"},
    {"deny-set-simple-fullscreen", {}, "set_simple_fullscreen"},
    {"deny-set-size", {}, "set_size"},
    {"deny-set-size-constraints", {}, "set_size_constraints"},
    {"deny-set-skip-taskbar", {}, "set_skip_taskbar"},
    {"deny-set-theme", {}, "set_theme"},
    {"deny-set-title", {}, "set_title"},
    {"deny-set-title-bar-style", {}, "set_title_bar_style"},
    {"deny-set-visible-on-all-workspaces", {}, "set_visible_on_all_workspaces"},
    {"deny-show", {}, "show"},
    {"deny-start-dragging", {}, "start_dragging"},
    {"deny-start-resize-dragging", {}, "start_resize_dragging"},
    {"deny-theme", {}, "theme"},
    {"deny-title", {}, "title"},
    {"deny-toggle-maximize", {}, "toggle_maximize"},
    {"deny-unmaximize", {}, "unmaximize"},
    {"deny-unminimize", {}, "unminimize"},
};
// Twenty-eight rows, nearly all queries plus internal_toggle_maximize. Close, minimize,
// start_dragging and toggle_maximize are absent, so program_capability lists those four
// core:window permissions on its own.
constexpr std::string_view kCoreWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// Four commands, each with allow and deny rows.
constexpr PermissionLiteral kDeepLinkPermissions[] = {
    {"allow-get-current", "get_current", {}}, {"allow-is-registered", "is_registered", {}},
    {"allow-register", "register", {}},       {"allow-unregister", "unregister", {}},
    {"deny-get-current", {}, "get_current"},  {"deny-is-registered", {}, "is_registered"},
    {"deny-register", {}, "register"},        {"deny-unregister", {}, "unregister"},
};
// Only get_current. Register, unregister and is_registered need explicit references.
constexpr std::string_view kDeepLinkDefault[] = {
    "allow-get-current",
};

// One command, log.
constexpr PermissionLiteral kLogPermissions[] = {
    {"allow-log", "log", {}},
    {"deny-log", {}, "log"},
};
// core:default does not include this group, and program_capability references no log permission,
// so the program's tables grant log nothing.
constexpr std::string_view kLogDefault[] = {
    "allow-log",
};

// allow-default-urls admits and refuses no command and carries only scope URLs. The other rows are
// plain command rows without scope.
constexpr PermissionLiteral kOpenerPermissions[] = {
    {"allow-default-urls", {}, {}, kOpenerDefaultUrls},
    {"allow-open-path", "open_path", {}},
    {"allow-open-url", "open_url", {}},
    {"allow-reveal-item-in-dir", "reveal_item_in_dir", {}},
    {"deny-open-path", {}, "open_path"},
    {"deny-open-url", {}, "open_url"},
    {"deny-reveal-item-in-dir", {}, "reveal_item_in_dir"},
};
// Includes allow-default-urls, so referencing "opener:default" would add its URL patterns to the
// "opener" global scope. Referencing "opener:allow-open-url" alone adds no scope.
constexpr std::string_view kOpenerDefault[] = {
    "allow-open-url",
    "allow-reveal-item-in-dir",
    "allow-default-urls",
};

// Two commands, each with allow and deny rows.
constexpr PermissionLiteral kProcessPermissions[] = {
    {"allow-exit", "exit", {}},
    {"allow-restart", "restart", {}},
    {"deny-exit", {}, "exit"},
    {"deny-restart", {}, "restart"},
};
// Both allow rows.
constexpr std::string_view kProcessDefault[] = {
    "allow-exit",
    "allow-restart",
};

// Four commands, each with allow and deny rows.
constexpr PermissionLiteral kUpdaterPermissions[] = {
    {"allow-check", "check", {}},
    {"allow-download", "download", {}},
    {"allow-download-and-install", "download_and_install", {}},
    {"allow-install", "install", {}},
    {"deny-check", {}, "check"},
    {"deny-download", {}, "download"},
    {"deny-download-and-install", {}, "download_and_install"},
    {"deny-install", {}, "install"},
};
// All four allow rows.
constexpr std::string_view kUpdaterDefault[] = {
    "allow-check",
    "allow-download",
    "allow-install",
    "allow-download-and-install",
};

// In ascending byte order of the keys.
constexpr ManifestLiteral kManifests[] = {
    {"core", {}, kCoreDefault},
    {"core:app", kCoreAppPermissions, kCoreAppDefault},
    {"core:event", kCoreEventPermissions, kCoreEventDefault},
    {"core:image", kCoreImagePermissions, kCoreImageDefault},
    {"core:menu", kCoreMenuPermissions, kCoreMenuDefault},
    {"core:path", kCorePathPermissions, kCorePathDefault},
    {"core:resources", kCoreResourcesPermissions, kCoreResourcesDefault},
    {"core:tray", kCoreTrayPermissions, kCoreTrayDefault},
    {"core:webview", kCoreWebviewPermissions, kCoreWebviewDefault},
    {"core:window", kCoreWindowPermissions, kCoreWindowDefault},
    {"deep-link", kDeepLinkPermissions, kDeepLinkDefault},
    {"log", kLogPermissions, kLogDefault},
    {"opener", kOpenerPermissions, kOpenerDefault},
    {"process", kProcessPermissions, kProcessDefault},
    {"updater", kUpdaterPermissions, kUpdaterDefault},
};

// Copies each view into an owned string, keeping order.
std::vector<std::string> texts(std::span<const std::string_view> views) { return {views.begin(), views.end()}; }

// An empty view means the row names no command on that side. For example, "deny-log" yields no
// allow command and {"log"} as its deny commands.
std::vector<std::string> one_or_none(std::string_view command) {
  if (command.empty()) return {};
  return {std::string(command)};
}

PermissionDef make_permission(const PermissionLiteral& lit) {
  PermissionDef def;
  def.identifier = std::string(lit.identifier);
  def.allow_commands = one_or_none(lit.allow);
  def.deny_commands = one_or_none(lit.deny);
  // Rows without URLs leave scope_allow unset, and scope_deny is never set here, so
  // apply_permission treats them as unscoped.
  if (!lit.scope_allow_urls.empty()) {
    std::vector<nlohmann::json> entries;
    for (std::string_view url : lit.scope_allow_urls) {
      // Each entry is a JSON object with a single "url" member holding the pattern text.
      entries.push_back(nlohmann::json::object({{"url", std::string(url)}}));
    }
    def.scope_allow = std::move(entries);
  }
  return def;
}

}  // namespace

// Builds one ACL per row of kManifests. Each gets a default group and one permission per table
// row, keyed by identifier. Nothing here adds named groups, so resolve_reference can only find a
// default group or a permission in these manifests.
PluginAcls build_plugin_acls() {
  PluginAcls acls;
  for (const ManifestLiteral& m : kManifests) {
    PluginAcl acl;
    // The group's members stay unqualified. resolve_group passes this manifest's key as holder, so
    // they resolve against this manifest; core's qualified members instead go to other manifests.
    acl.default_group = PermissionGroup{"default", "", texts(m.default_members)};
    for (const PermissionLiteral& p : m.permissions) {
      acl.permissions.emplace(std::string(p.identifier), make_permission(p));
    }
    // The key is copied as written, colons included; resolve_reference later finds it by the text
    // before a reference's last colon.
    acls.emplace(std::string(m.key), std::move(acl));
  }
  return acls;
}

// Only a leading "core:" with its colon is removed. "core:window" gives "window", while "core"
// itself and "deep-link" stay unchanged.
std::string plugin_name_of(const std::string& manifest_key) {
  constexpr std::string_view kCore = "core:";
  if (manifest_key.compare(0, kCore.size(), kCore) == 0) return manifest_key.substr(kCore.size());
  return manifest_key;
}

// "core:tray" with "set_icon" gives "plugin:tray|set_icon", and "opener" with "open_url" gives
// "plugin:opener|open_url". Core and non-core facilities share the "plugin:" prefix.
std::string command_key(const std::string& manifest_key, const std::string& command) {
  return "plugin:" + plugin_name_of(manifest_key) + "|" + command;
}

}  // namespace bm::context
