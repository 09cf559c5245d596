// The update check against the release endpoints and the installer download,
// independent of how the page reaches them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "context/updater/manifest.hpp"
#include "context/updater/settings.hpp"
#include "platform/http/http.hpp"
#include "platform/result.hpp"
#include "platform/semver/semver.hpp"

namespace bm::updater {

inline constexpr std::string_view kUserAgent = "kelvo-plugin-updater/2.10.1";

// What the running program contributes to a check.
struct CheckEnvironment {
  UpdaterSettings settings;
  semver::Version current_version;
  std::string app_name;
  context::BundleType bundle_type = context::BundleType::Unknown;
  std::string os;    // the target name and the platform keys' os
  std::string arch;
  std::vector<std::string> program_arguments;  // program path first
  // The running executable's path, or the system's error.
  std::function<Result<std::string>()> executable_path;
};

// The page's options, after the bridge has read their JSON types.
struct CheckOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

// One found update, kept for the download.
struct PendingUpdate {
  url::Url asset_url;
  std::string signature;
  std::string version;
  std::string current_version;
  std::string app_name;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  nlohmann::json raw_json;
  UpdaterSettings settings;
  http::Headers headers;
  std::optional<std::string> proxy;
  std::vector<std::string> installer_args;
  std::vector<std::string> program_arguments;
};

// None: no newer release. The error is the page's text.
Result<std::optional<PendingUpdate>> check_for_update(const CheckEnvironment& env, const CheckOptions& options);

// The JSON text of the record the page receives, keys in their order.
std::string update_info_json(const PendingUpdate& update, std::uint32_t rid);

struct DownloadOptions {
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;  // replaces the kept ones
  std::optional<std::chrono::milliseconds> timeout;
};

// Downloads the installer, sending "Started", "Progress" and "Finished" to
// `progress` as the body arrives, and verifies its signature.
Result<std::string> download_update(const PendingUpdate& update, const DownloadOptions& options,
                                    const std::function<void(const nlohmann::json& event)>& progress);

// "Content-Length" as an unsigned 64-bit number (optional leading "+"), or none.
std::optional<std::uint64_t> content_length(const http::Headers& headers);

}  // namespace bm::updater
