// The engine's content rules that keep the top document off web hosts the
// window does not show: checked in the web process before a request leaves,
// where a navigation's frame is known (the navigation decision does not say).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "platform/host/gtk_internal.hpp"

namespace bm::host::gtk {
namespace {

bool plain_host(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  return true;
}

std::string rule(const std::string& url_filter, const char* action) {
  return R"({"trigger":{"url-filter":")" + url_filter +
         R"(","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":")" + action + R"("}})";
}

struct Pending {
  WebKitUserContentManager* content;
  std::function<void(bool)> done;
};

void on_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter) {
    webkit_user_content_manager_add_filter(pending->content, filter);
    webkit_user_content_filter_unref(filter);
  } else {
    std::fprintf(stderr, "the window's navigation rules could not be compiled: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(pending->content);
  g_object_unref(store);
  pending->done(filter != nullptr);
}

}  // namespace

std::optional<std::string> top_level_rules(const std::vector<std::string>& hosts) {
  // Every http and https document of the top frame is stopped, save those of
  // the hosts named, with or without user name, with or without port. The
  // engine has lower-cased the host and written it in ASCII.
  std::string out = "[" + rule("^https?://", "block");
  for (const auto& host : hosts) {
    if (!plain_host(host)) return std::nullopt;
    std::string escaped;
    for (char c : host) {
      if (c == '.') escaped += "\\\\";
      escaped += c;
    }
    // The engine's address of an http page always has a path after the host.
    out += "," + rule("^https?://([^/?#]*@)?" + escaped + "(:[0-9]*)?/", "ignore-previous-rules");
  }
  return out + "]";
}

bool add_top_level_rules(WebKitUserContentManager* content, const std::vector<std::string>& hosts,
                         const std::filesystem::path& store_dir, std::function<void(bool)> done) {
  auto rules = top_level_rules(hosts);
  if (!rules) {
    std::fprintf(stderr, "the window's navigation rules name a host they cannot hold\n");
    return false;
  }
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(store_dir.c_str());
  GBytes* source = g_bytes_new(rules->data(), rules->size());
  g_object_ref(content);
  webkit_user_content_filter_store_save(store, "top-level-hosts", source, nullptr, on_saved,
                                        new Pending{content, std::move(done)});
  g_bytes_unref(source);
  return true;
}

}  // namespace bm::host::gtk
