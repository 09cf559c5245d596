// The user's folders on Linux: the XDG base folders stand in for the
// application-data folders, the XDG user folders for the known folders of
// other systems.
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/host/gtk_internal.hpp"

namespace bm::host::linux_user {

namespace {

std::optional<std::filesystem::path> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) {
    if (passwd* pw = getpwuid(getuid())) h = pw->pw_dir;
  }
  if (!h || !*h) return std::nullopt;
  return std::filesystem::path(h);
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default under the home folder.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
  const char* v = std::getenv(variable);
  if (v && *v == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h / fallback;
}

// A folder of ~/.config/user-dirs.dirs; none when the user has not set it
// (GLib answers the home folder itself for an unset one).
std::optional<std::filesystem::path> special(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  if (!dir || !*dir) return std::nullopt;
  std::filesystem::path p(dir);
  if (auto h = home(); h && p == *h && which != G_USER_DIRECTORY_DESKTOP) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir() { return xdg_base("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> user_folder(UserFolder which) {
  switch (which) {
    case UserFolder::LocalData: return local_data_dir();
    case UserFolder::RoamingData: return xdg_base("XDG_CONFIG_HOME", ".config");
    case UserFolder::Music: return special(G_USER_DIRECTORY_MUSIC);
    case UserFolder::Documents: return special(G_USER_DIRECTORY_DOCUMENTS);
    case UserFolder::Downloads: return special(G_USER_DIRECTORY_DOWNLOAD);
    case UserFolder::Pictures: return special(G_USER_DIRECTORY_PICTURES);
    case UserFolder::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case UserFolder::Videos: return special(G_USER_DIRECTORY_VIDEOS);
    case UserFolder::Desktop: return special(G_USER_DIRECTORY_DESKTOP);
    case UserFolder::Templates: return special(G_USER_DIRECTORY_TEMPLATES);
    case UserFolder::Temp: return std::filesystem::path(g_get_tmp_dir());
    case UserFolder::Home: return home();
  }
  return std::nullopt;
}

}  // namespace bm::host::linux_user
