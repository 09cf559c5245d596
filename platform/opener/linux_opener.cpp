// Linux backend of the opener: GIO's default handlers, falling back to
// xdg-open started directly (never through a shell).
#include <sys/stat.h>

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/opener/opener.hpp"

namespace bm::opener {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

Status spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* raw = nullptr;
  const gboolean ok = g_spawn_async(
      nullptr, args.data(), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) return fail(error ? error->message : "could not start " + argv[0]);
  return {};
}

Status launch_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
  ErrorPtr error(raw);
  std::string message = error ? error->message : "no handler for " + uri;
  // Desktops without GIO's handler database still have xdg-open.
  if (spawn({"xdg-open", uri}).ok()) return {};
  return fail(std::move(message));
}

bool is_plain_directory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return out;
}

}  // namespace

Status open_with_system_handler(std::string_view target_view, const std::optional<std::string>& program) {
  const std::string target(target_view);
  if (program) return spawn({*program, target});
  if (is_plain_directory(target)) return launch_uri(file_uri(target));
  // A path without a scheme is opened as the file it names.
  if (g_uri_peek_scheme(target.c_str()) == nullptr && !target.empty() && target[0] == '/')
    return launch_uri(file_uri(target));
  return launch_uri(target);
}

}  // namespace bm::opener
