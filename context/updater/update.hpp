// The update check against the release endpoints and the installer download,
// independent of how the page reaches them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/app_context.hpp"
#include "context/updater/installer.hpp"
#include "context/updater/manifest.hpp"
#include "context/updater/settings.hpp"
#include "platform/http/http.hpp"
#include "platform/result.hpp"
#include "platform/semver/semver.hpp"
#include "platform/text/json_record.hpp"

namespace bm::updater {

inline constexpr std::string_view kUserAgent = "kelvo-plugin-updater/2.10.1";

// What an update host can make the program hold or wait for.
struct UpdateLimits {
  // A release manifest is a few kilobytes; a larger body ends the check.
  std::uint64_t max_manifest_bytes = std::uint64_t(1) << 20;
  // Total limits of a request the page starts without one (or with 0).
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
};

// The page's limit, or the default when it names none. A limit of 0 is read
// as none: a request that may take no time at all could never succeed, and
// "no limit" would let any host hold the request for ever.
std::chrono::milliseconds request_timeout(std::optional<std::chrono::milliseconds> page,
                                          std::chrono::milliseconds fallback);

// What the running program contributes to a check.
struct CheckEnvironment {
  UpdaterSettings settings;
  semver::Version current_version;
  std::string app_name;
  context::BundleType bundle_type = context::BundleType::Unknown;
  std::string os;  // the target name and the platform keys' os
  std::string arch;
  std::vector<std::string> program_arguments;  // program path first
  // The running executable's path, or the system's error.
  std::function<Result<std::string>()> executable_path;
  // The program's own URL schemes: arguments that are such links (a sign-in
  // link carries a one-time code) are never forwarded to the installer.
  std::vector<std::string> own_schemes;
  UpdateLimits limits;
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
  std::vector<std::string> program_arguments;  // program path first, own-scheme links left out
  UpdateLimits limits;
};

// None: no newer release. The error is the page's text.
Result<std::optional<PendingUpdate>> check_for_update(const CheckEnvironment& env, const CheckOptions& options);

// The JSON text of the record the page receives, keys in their order.
std::string update_info_json(const PendingUpdate& update, std::uint32_t rid);

struct DownloadOptions {
  std::optional<std::vector<std::pair<std::string, std::string>>> headers;  // replaces the kept ones
  std::optional<std::chrono::milliseconds> timeout;
};

// Each message is a record with "event" before "data", as the page gets it.
using ProgressSink = std::function<void(const text::JsonRecord& event)>;

// Downloads the installer, sending "Started", "Progress" and "Finished" to
// `progress` as the body arrives, and verifies its signature. The body is
// written to `file` in a new folder "{app}-{version}-download-XXXXXX" of the
// temporary folder as it arrives, never held whole in memory; on failure the
// folder is removed.
Result<DownloadedFile> download_update_to_file(const PendingUpdate& update, const DownloadOptions& options,
                                               const ProgressSink& progress);

using http::content_length;

}  // namespace bm::updater
