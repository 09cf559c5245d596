// The web view of a window: its web context and profile, the schemes it
// serves, the scripts it runs at document start and its settings.
#include <system_error>

#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {

namespace {

// The web-process extension: web-extensions/ beside the program, or the build
// tree's own folder for a program that runs from inside that tree.
std::string web_extension_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return BM_BUILD_WEB_EXTENSION_DIR;
  auto beside = exe.parent_path() / "web-extensions";
  if (std::filesystem::is_directory(beside, ec)) return beside.string();
  auto rel = exe.lexically_relative(BM_BUILD_DIR);
  if (!rel.empty() && *rel.begin() != "..") return BM_BUILD_WEB_EXTENSION_DIR;
  return beside.string();
}

void on_initialize_extensions(WebKitWebContext* context, gpointer) {
  static const std::string dir = web_extension_dir();
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
}

}  // namespace

Status GtkHostWindow::make_data_dir() {
  if (!spec_.data_dir) return {};
  std::error_code ec;
  std::filesystem::create_directories(*spec_.data_dir, ec);
  if (ec) return fail("failed to create the web view's data folder " + spec_.data_dir->string() + ": " + ec.message());
  return {};
}

void GtkHostWindow::make_view() {
  // The navigation rules compile on the engine's own thread while the rest
  // of the view is made.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  start_top_level_rules(content);
  for (const auto& source : spec_.init_scripts) {
    // Every frame, whatever the mark, as WebView2 does: the extension tells
    // each message's frame, so each frame's calls are judged by its own origin.
    WebKitUserScript* script = webkit_user_script_new(source.text.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  WebKitWebContext* context = nullptr;
  if (spec_.data_dir) {
    auto data = (*spec_.data_dir / "data").string(), cache = (*spec_.data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    auto cookies = (*spec_.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    context = webkit_web_context_new();
  }
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), nullptr);
  register_schemes(context, spec_.schemes);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (!spec_.user_agent.empty()) webkit_settings_set_user_agent(settings, spec_.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
}

}  // namespace bm::host::gtk
