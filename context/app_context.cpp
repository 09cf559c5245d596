/*
 * Builds the process's fixed context: a configuration with facility settings, product data with a
 * parsed version, a badge icon computed at compile time, the access authority made from the
 * built-in manifests and capability, and the asset table. Assets are kept Brotli-compressed and
 * decoded on each lookup. The installer kind comes from marker bytes that packaging patches in the
 * binary. They are read through a volatile pointer and matched by prefix and a three-byte suffix.
 */
#include "context/app_context.hpp"

#include <array>
#include <cstring>

#include <brotli/decode.h>

#include "context/acl/access_authority.hpp"
#include "context/acl/access_tables.hpp"
#include "context/acl/plugin_acls.hpp"

namespace bm::context {

nlohmann::json ProgramConfig::settings_for(std::string_view facility) const {
  auto it = plugin_settings.find(std::string(facility));
  return it == plugin_settings.end() ? nlohmann::json(nullptr) : it->second;
}

namespace {

// A round badge: opaque inside, a soft edge of partial alpha, clear corners.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      int dx = 2 * x - 31, dy = 2 * y - 31;  // doubled distance from the centre
      int d2 = dx * dx + dy * dy;            // 4 * r^2
      constexpr int inner = 4 * 13 * 13, outer = 4 * 15 * 15;
      // Alpha fades linearly between radius 13 and 15 in doubled units (676 to 900). Pixel (2,15)
      // has d2 = 729 + 1 = 730, so alpha = 255 * 170 / 224 = 193. The corner (0,0) has d2 = 1922
      // and is clear, and the centre pixels have d2 = 2 and are opaque.
      int alpha = d2 <= inner ? 255 : d2 >= outer ? 0 : 255 * (outer - d2) / (outer - inner);
      auto* p = &px[static_cast<std::size_t>((y * 32 + x) * 4)];
      // Red rises 2 per column up to 0x2a + 62 and green falls 1 per row down to 0x9d - 31, so no
      // channel leaves 0..255.
      p[0] = static_cast<std::uint8_t>(0x2a + x * 2);
      p[1] = static_cast<std::uint8_t>(0x9d - y);
      p[2] = 0x8f;
      p[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return px;
}
// Built once at compile time into static storage, so a `WindowIcon` can point at it for the whole
// process.
constexpr auto kIconPixels = make_icon();

// Packaging overwrites these bytes in place; volatile keeps every read a load
// from the stored bytes rather than a value folded at compile time.
extern "C" __attribute__((used)) const volatile char bm_bundle_type_marker[kBundleTypeMarkerLength + 1] =
    "__KELVO_BUNDLE_TYPE_VAR_NSS";

// This prefix is 24 bytes, so a 27-byte marker leaves exactly a three-byte suffix naming the
// installer kind.
constexpr std::string_view kMarkerPrefix = "__KELVO_BUNDLE_TYPE_VAR_";

// Decodes in 16 KiB passes into a stack buffer, appending whatever each pass wrote, and loops only
// while the decoder asks for more output room. A corrupt or truncated stream ends on another
// result and gives nullopt. The decoder is destroyed on every path before the check.
std::optional<std::string> brotli_decompress(const std::string& in) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::size_t avail_in = in.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[16384];
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

// Points at the static pixels rather than copying them; the 32 x 32 size must match the array's
// dimensions.
WindowIcon default_window_icon() { return WindowIcon{kIconPixels.data(), 32, 32}; }

// A missing path and an entry that fails to decompress both give nullopt, so callers cannot tell
// them apart.
std::optional<std::string> AssetTable::get(std::string_view path) const {
  auto it = asset_files.find(std::string(path));
  if (it == asset_files.end()) return std::nullopt;
  return brotli_decompress(it->second);
}

// Hands `fn` the stored compressed bytes, not decoded content, in ascending path order.
void AssetTable::iterate(const std::function<void(const std::string&, const std::string&)>& fn) const {
  for (const auto& [path, content] : asset_files) fn(path, content);
}

// Global hashes come first, then the page's own; an HTML path with no entry gets only the global
// list.
std::vector<std::string> AssetTable::csp_hashes(std::string_view html_path) const {
  std::vector<std::string> out = global_csp_hashes;
  auto it = page_csp_hashes.find(std::string(html_path));
  if (it != page_csp_hashes.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

const volatile char* bundle_type_marker_bytes() { return bm_bundle_type_marker; }

// Both length and prefix must match. The stored default ends in "NSS", so a binary packaging never
// patched reads as Nsis.
BundleType bundle_type_from_marker(const char* bytes, std::size_t length) {
  if (length != kBundleTypeMarkerLength) return BundleType::Unknown;
  std::string_view text(bytes, length);
  if (text.substr(0, kMarkerPrefix.size()) != kMarkerPrefix) return BundleType::Unknown;
  auto suffix = text.substr(kMarkerPrefix.size());
  if (suffix == "DEB") return BundleType::Deb;
  if (suffix == "RPM") return BundleType::Rpm;
  if (suffix == "APP") return BundleType::AppImage;
  if (suffix == "MSI") return BundleType::Msi;
  if (suffix == "NSS") return BundleType::Nsis;
  return BundleType::Unknown;
}

BundleType current_bundle_type() {
  // A plain copy is needed because string_view cannot view volatile bytes, and the loop makes each
  // read a separate load of the patched storage. The copy has no terminator and needs none, since
  // its length is passed.
  char copy[kBundleTypeMarkerLength];
  const volatile char* stored = bundle_type_marker_bytes();
  for (std::size_t i = 0; i < kBundleTypeMarkerLength; ++i) copy[i] = stored[i];
  return bundle_type_from_marker(copy, kBundleTypeMarkerLength);
}

std::string_view bundle_type_name(BundleType type) {
  switch (type) {
    case BundleType::Deb: return "deb";
    case BundleType::Rpm: return "rpm";
    case BundleType::AppImage: return "appimage";
    case BundleType::Msi: return "msi";
    case BundleType::Nsis: return "nsis";
    case BundleType::Unknown: break;
  }
  return "unknown";
}

// Gives the same names as bundle_type_name, except that Unknown gets nullopt instead of "unknown".
std::optional<std::string_view> bundle_installer_name(BundleType type) {
  if (type == BundleType::Unknown) return std::nullopt;
  return bundle_type_name(type);
}

// Failures return early in a fixed order: the version, then the capability, then the compiled
// access tables. The context is only assembled once all three succeed.
Result<AppContext> build_app_context(std::unique_ptr<AssetTable> assets, const BuiltinValues& values) {
  ProgramConfig config;
  config.product_name = "Brellowmint";
  config.version = std::string(values.version);
  config.identifier = "app.brellowmint.desktop";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  nlohmann::json deep_link = {{"desktop", {{"schemes", nlohmann::json::array({"brellowmint"})}}}};
  config.plugin_settings.emplace("deep-link", std::move(deep_link));
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({std::string(update_endpoint())});
  updater["pubkey"] = std::string(update_pubkey());
  updater["windows"] = {{"installMode", "quiet"}};
  config.plugin_settings.emplace("updater", std::move(updater));

  // A null table becomes an empty one, so `ctx.assets` is never null.
  if (!assets) assets = std::make_unique<AssetTable>();

  auto version = semver::Version::parse(std::string(values.version));
  if (!version) return fail("failed to parse the built-in `version`: " + version.message());
  ProductInfo info{*config.product_name, std::move(*version), "you", "A Kelvo App", "app"};

  PluginAcls acls = build_plugin_acls();
  auto capability = program_capability(values.service_origin);
  if (!capability) return fail("failed to build the built-in capability: " + capability.message());
  // Overrides replace the capability's patterns only when non-empty. They must be applied before
  // the tables are compiled from the capability.
  if (!values.window_globs.empty()) capability->windows = values.window_globs;
  if (!values.remote_patterns.empty()) capability->remote_urls = values.remote_patterns;
  auto tables = build_access_tables(acls, *capability);
  if (!tables) return fail("failed to compile the built-in access patterns: " + tables.message());
  // The manifests are moved only after `build_access_tables` has read them.
  auto authority = new_access_authority(std::move(acls), std::move(*tables));

  AppContext ctx;
  ctx.config = std::move(config);
  ctx.product_info = std::move(info);
  ctx.default_window_icon = default_window_icon();
  ctx.access_authority = std::move(authority);
  ctx.assets = std::move(assets);
  return ctx;
}

}  // namespace bm::context
