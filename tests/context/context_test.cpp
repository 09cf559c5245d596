// The built-in context: configuration values, icon, assets, bundle marker and
// the failure of a built-in value.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "context/app_context.hpp"
#include "src/shell/shell.hpp"

namespace bm {
namespace {

TEST(AppContext, HoldsTheBuiltInConfiguration) {
  auto ctx = context::build_app_context(std::make_unique<context::AssetTable>());
  ASSERT_TRUE(ctx.ok()) << ctx.message();
  const auto& c = ctx->config;
  EXPECT_EQ(c.product_name, "Brellowmint");
  EXPECT_EQ(c.version, "0.2.15");
  EXPECT_EQ(c.identifier, "app.brellowmint.desktop");
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.plugin_settings.size(), 2u);
  EXPECT_EQ(c.settings_for("deep-link").dump(), R"({"desktop":{"schemes":["brellowmint"]}})");
  const auto updater = c.settings_for("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : updater.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  const std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  EXPECT_NE(endpoint.find("/storage/v1/object/public/downloads/desktop/latest.json"), std::string::npos);
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"].dump(), R"({"installMode":"quiet"})");
  for (const char* none : {"single-instance", "opener", "process"}) EXPECT_TRUE(c.settings_for(none).is_null());
  EXPECT_TRUE(c.window_descriptions.empty());
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.frontend_url.has_value());
  EXPECT_EQ(c.webview_install_mode, context::WebviewInstallMode::DownloadBootstrapper);
  EXPECT_FALSE(c.webview_fixed_runtime_path.has_value());

  const auto& p = ctx->product_info;
  EXPECT_EQ(p.name, "Brellowmint");
  EXPECT_EQ(std::tie(p.version.major, p.version.minor, p.version.patch), std::make_tuple(0ull, 2ull, 15ull));
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_EQ(p.authors, "you");
  EXPECT_EQ(p.description, "A Kelvo App");
  EXPECT_EQ(p.package_name, "app");
  EXPECT_FALSE(ctx->app_icon.has_value());
  EXPECT_FALSE(ctx->global_api_scripts.has_value());
  EXPECT_NE(ctx->access_authority, nullptr);
}

TEST(AppContext, DefaultIconIs32By32WithClearSolidAndPartialAlpha) {
  auto icon = context::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  std::set<int> alpha_kinds;
  for (std::size_t i = 3; i < 4096; i += 4) alpha_kinds.insert(icon.rgba[i] == 0 ? 0 : icon.rgba[i] == 255 ? 2 : 1);
  EXPECT_EQ(alpha_kinds.size(), 3u);
  auto ctx = context::build_app_context(nullptr);
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->default_window_icon->rgba, icon.rgba);  // refers to the constant block
}

TEST(AssetTable, TheEmptyTableHasNothing) {
  context::AssetTable t;
  EXPECT_FALSE(t.get("index.html").has_value());
  EXPECT_FALSE(t.get("").has_value());
  EXPECT_TRUE(t.csp_hashes("index.html").empty());
  int n = 0;
  t.iterate([&](const std::string&, const std::string&) { ++n; });
  EXPECT_EQ(n, 0);
}

TEST(AssetTable, ContentThatDoesNotDecompressIsAbsent) {
  context::AssetTable t;
  t.asset_files["a.txt"] = std::string("\x8b\x00\x80hi\x03", 6);  // Brotli for "hi"
  t.asset_files["bad"] = "not brotli at all";
  EXPECT_EQ(t.get("a.txt"), "hi");
  EXPECT_FALSE(t.get("bad").has_value());
}

TEST(BundleType, ReadsTheStoredMarker) {
  EXPECT_EQ(context::current_bundle_type(), context::BundleType::Nsis);
  EXPECT_EQ(context::bundle_type_name(context::current_bundle_type()), "nsis");
}

TEST(BundleType, AFlippedCopyOfTheBytesDecides) {
  char copy[context::kBundleTypeMarkerLength];
  const volatile char* stored = context::bundle_type_marker_bytes();
  for (std::size_t i = 0; i < sizeof copy; ++i) copy[i] = stored[i];
  struct Case {
    const char* suffix;
    context::BundleType type;
    const char* name;
  } cases[] = {{"DEB", context::BundleType::Deb, "deb"},           {"RPM", context::BundleType::Rpm, "rpm"},
               {"APP", context::BundleType::AppImage, "appimage"}, {"MSI", context::BundleType::Msi, "msi"},
               {"NSS", context::BundleType::Nsis, "nsis"},         {"XYZ", context::BundleType::Unknown, "unknown"},
               {"nss", context::BundleType::Unknown, "unknown"}};
  for (const auto& c : cases) {
    std::memcpy(copy + 24, c.suffix, 3);
    auto type = context::bundle_type_from_marker(copy, sizeof copy);
    EXPECT_EQ(type, c.type) << c.suffix;
    EXPECT_EQ(context::bundle_type_name(type), c.name);
    EXPECT_EQ(context::bundle_installer_name(type).has_value(), c.type != context::BundleType::Unknown);
  }
  EXPECT_EQ(context::bundle_type_from_marker(copy, sizeof copy - 1), context::BundleType::Unknown);
  copy[0] = 'X';
  std::memcpy(copy + 24, "NSS", 3);
  EXPECT_EQ(context::bundle_type_from_marker(copy, sizeof copy), context::BundleType::Unknown);
}

TEST(AppContext, BadBuiltInValuesFailNamingTheValue) {
  struct Case {
    context::BuiltinValues values;
    const char* names;
  };
  context::BuiltinValues bad_version;
  bad_version.version = "0.2";
  context::BuiltinValues bad_glob;
  bad_glob.window_globs = {"[main"};
  context::BuiltinValues bad_pattern;
  bad_pattern.remote_patterns = {"https://(brellowmint.com"};
  for (const auto& c : {Case{bad_version, "version"}, Case{bad_glob, "pattern"}, Case{bad_pattern, "pattern"}}) {
    auto ctx = context::build_app_context(nullptr, c.values);
    ASSERT_FALSE(ctx.ok()) << c.names;
    EXPECT_NE(ctx.message().find(c.names), std::string::npos) << ctx.message();
  }
}

TEST(ContextThreadDeathTest, ABadBuiltInValueEndsStartUpWithStatus101) {
  context::BuiltinValues bad;
  bad.version = "0.2";
  EXPECT_EXIT(shell::build_context_on_thread(bad), ::testing::ExitedWithCode(101),
              "thread 'generated kelvo context creation' failed: .*version.*\n"
              "the generated Kelvo `Context` panicked during creation\n");
}

}  // namespace
}  // namespace bm
