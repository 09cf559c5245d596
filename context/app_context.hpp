// The application context: everything the program knows about itself before
// it runs, built once per process on the context thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/semver/semver.hpp"

namespace bm::context {

class AccessAuthority;

// Deployment settings fixed at build time.
std::string_view service_origin();  // e.g. "https://brellowmint.com"
std::string_view update_endpoint();
std::string_view update_pubkey();
// The package version, the project's own (CMakeLists.txt `project(... VERSION)`).
std::string_view package_version();

enum class WebviewInstallMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };

struct ProgramConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<std::string> bundle_icons;
  std::unordered_map<std::string, nlohmann::json> plugin_settings;

  std::vector<nlohmann::json> window_descriptions;  // empty: windows are opened in code
  bool freeze_prototype = false;
  std::optional<std::string> frontend_url;
  WebviewInstallMode webview_install_mode = WebviewInstallMode::DownloadBootstrapper;
  std::optional<std::string> webview_fixed_runtime_path;  // only with FixedRuntime

  // The settings value a facility receives: its entry, or null.
  nlohmann::json settings_for(std::string_view facility) const;
};

struct ProductInfo {
  std::string name;
  semver::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct WindowIcon {
  const std::uint8_t* rgba;  // a constant block; never copied or freed
  std::uint32_t width, height;
};

// The built-in default window icon: 32 x 32 RGBA.
WindowIcon default_window_icon();

// The program's own web content (empty in this program).
class AssetTable {
 public:
  // path -> Brotli-compressed bytes
  std::map<std::string, std::string> asset_files;
  std::vector<std::string> global_csp_hashes;
  std::map<std::string, std::vector<std::string>> page_csp_hashes;

  std::optional<std::string> get(std::string_view path) const;
  void iterate(const std::function<void(const std::string& path, const std::string& content)>& fn) const;
  std::vector<std::string> csp_hashes(std::string_view html_path) const;
};

struct AppContext {
  ProgramConfig config;
  ProductInfo product_info;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<WindowIcon> default_window_icon;
  std::shared_ptr<AccessAuthority> access_authority;
  std::unique_ptr<AssetTable> assets;
  std::optional<std::vector<std::string>> global_api_scripts;
};

// The built-in values that can fail to parse; tests swap in bad ones.
struct BuiltinValues {
  std::string_view version = context::package_version();
  std::string_view service_origin = context::service_origin();
  // Overrides for the access rules' patterns (empty: the built-in ones).
  std::vector<std::string> window_globs;
  std::vector<std::string> remote_patterns;
};

// Builds the context. An error names the built-in value that failed; the
// caller treats it as fatal.
Result<AppContext> build_app_context(std::unique_ptr<AssetTable> assets, const BuiltinValues& values = {});

// Installer kinds, read from the marker bytes that packaging overwrites.
enum class BundleType : std::uint8_t { Deb = 0, Rpm = 1, AppImage = 2, Msi = 3, Nsis = 4, Unknown = 255 };

BundleType bundle_type_from_marker(const char* bytes, std::size_t length);
BundleType current_bundle_type();
std::string_view bundle_type_name(BundleType type);                      // "nsis", "unknown", ...
std::optional<std::string_view> bundle_installer_name(BundleType type);  // none for Unknown
// The stored marker (27 bytes, not NUL-terminated in meaning).
const volatile char* bundle_type_marker_bytes();
inline constexpr std::size_t kBundleTypeMarkerLength = 27;

}  // namespace bm::context
