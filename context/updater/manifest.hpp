// The release manifest an update endpoint serves, the choice of installer
// entry, the version rule and the endpoint's placeholders.
#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"
#include "platform/semver/semver.hpp"
#include "platform/time/rfc3339.hpp"
#include "platform/url/url.hpp"

namespace bm::updater {

struct ReleaseAsset {
  url::Url url;
  std::string signature;  // base64 of a minisign signature file
};

struct ReleaseManifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<time::DateTime> pub_date;
  // With "platforms": one asset per key. Without: the top-level asset.
  std::optional<std::map<std::string, ReleaseAsset>> platforms;
  std::optional<ReleaseAsset> asset;
};

// An object, or an array read as [version, notes, pub_date, platforms, url,
// signature].
Result<ReleaseManifest> read_release_manifest(const nlohmann::json& document);

// The explicit target's key alone, else "{os}-{arch}-{installer}" (when the
// build has an installer name) and then "{os}-{arch}".
Result<ReleaseAsset> select_release_asset(const ReleaseManifest& manifest, const std::optional<std::string>& target,
                                          std::optional<std::string_view> installer, std::string_view os,
                                          std::string_view arch);

// Semantic-version order with build metadata as the last key (none lowest).
std::strong_ordering compare_release_versions(const semver::Version& a, const semver::Version& b);
bool is_newer_release(const semver::Version& release, const semver::Version& current);

// Control bytes, DEL, "+" and bytes of 0x80 and above as %XX.
std::string percent_encode_version(std::string_view text);

// Fills {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}, in their
// percent-encoded form first, then as written.
std::string expand_endpoint_url(std::string_view endpoint, const semver::Version& current, std::string_view target,
                                std::string_view arch, std::string_view bundle_type);

}  // namespace bm::updater
