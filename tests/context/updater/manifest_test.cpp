/*
 * Tests reading an update-server release document and choosing what to download.
 * read_release_manifest turns parsed JSON into a version, notes, an optional publish date, and
 * either a platforms map or one top-level asset. select_release_asset picks an asset for an
 * optional target, bundle type, OS and arch, and fails with named keys when none fits. Release
 * ordering, endpoint placeholder filling and version percent-encoding are checked last.
 */
#include "context/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace bm::updater {
namespace {
using nlohmann::json;

// Dereferences the parse result unchecked, so only valid version texts may be passed.
semver::Version v(const char* text) { return *semver::Version::parse(text); }

// Leading lower-case "v"s are dropped, so "vv1.2.3" reads as 1.2.3, while "V1.2.3" fails below.
// When a platforms map is present the top-level "url" is ignored. "name" works as another key for
// the version. The array form is positional, with the url fifth and the signature sixth.
TEST(ReleaseManifest, ReadsBothShapesAndTheArrayForm) {
  auto platforms =
      read_release_manifest(json::parse(R"({"version":"vv1.2.3","notes":"n","pub_date":"2024-01-02T03:04:05Z",
    "platforms":{"linux-x86_64":{"url":"https://h/a","signature":"S"}},"url":"ignored"})"));
  ASSERT_TRUE(platforms) << platforms.message();
  EXPECT_EQ(platforms->version.to_string(), "1.2.3");
  EXPECT_EQ(platforms->notes, "n");
  EXPECT_EQ(platforms->pub_date->year, 2024);
  EXPECT_EQ(platforms->platforms->at("linux-x86_64").url.href(), "https://h/a");

  auto top = read_release_manifest(json::parse(R"({"name":"2.0.0","url":"https://h/b","signature":"S"})"));
  ASSERT_TRUE(top) << top.message();
  EXPECT_FALSE(top->platforms);
  EXPECT_EQ(top->asset->signature, "S");

  auto array = read_release_manifest(json::parse(R"(["1.0.0", null, null, null, "https://h/c", "S"])"));
  ASSERT_TRUE(array) << array.message();
  EXPECT_EQ(array->asset->url.href(), "https://h/c");
}

// An empty expected text matches any message, so those rows only require failure. "version" and
// "name" together are a duplicate because they share one field. A null url or signature counts as
// not set. Each platforms entry needs its own signature. An array must have exactly six items.
TEST(ReleaseManifest, Failures) {
  struct Case {
    const char* body;
    const char* expect;
  } cases[] = {
      {R"({"version":"V1.2.3","url":"https://h/","signature":"S"})", ""},
      {R"({"version":123,"url":"https://h/","signature":"S"})", "invalid type"},
      {R"({"url":"https://h/","signature":"S"})", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0","url":"https://h/","signature":"S"})", "duplicate field"},
      {R"({"version":"1.0.0","signature":"S"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":null,"signature":"S"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h/","signature":null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h/"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://h/","signature":"S"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"1.0.0","platforms":{"k":{"url":"https://h/"}}})", "signature"},
      {R"({"version":"1.0.0","platforms":{"k":{"url":"no url","signature":"S"}}})", ""},
      {R"(["1.0.0", null, null, null, "https://h/"])", "expected 6"},
      {R"("1.0.0")", "invalid type"},
  };
  for (auto& c : cases) {
    auto m = read_release_manifest(json::parse(c.body));
    ASSERT_FALSE(m) << c.body;
    EXPECT_NE(m.message().find(c.expect), std::string::npos) << c.body << " -> " << m.message();
  }
}

TEST(ReleaseManifest, SelectsTheAssetOfThisBuild) {
  // Wraps a platforms object in a manifest with version 1.0.0 and dereferences it unchecked, so
  // the JSON must be valid.
  auto with = [](const char* platforms) {
    return *read_release_manifest(json::parse(std::string(R"({"version":"1.0.0","platforms":)") + platforms + "}"));
  };
  auto both = with(R"({"linux-x86_64":{"url":"https://h/plain","signature":"a"},
                      "linux-x86_64-nsis":{"url":"https://h/nsis","signature":"b"}})");
  // With a bundle type, "<os>-<arch>-<bundle>" wins over "<os>-<arch>", and the plain key is the
  // fallback when the bundled one is absent. A given target is used as the key itself, with no
  // fallback.
  EXPECT_EQ(select_release_asset(both, {}, "nsis", "linux", "x86_64")->url.href(), "https://h/nsis");
  EXPECT_EQ(select_release_asset(both, {}, std::nullopt, "linux", "x86_64")->url.href(), "https://h/plain");
  auto plain = with(R"({"linux-x86_64":{"url":"https://h/plain","signature":"a"}})");
  EXPECT_EQ(select_release_asset(plain, {}, "nsis", "linux", "x86_64")->signature, "a");
  auto beta = with(R"({"beta":{"url":"https://h/beta","signature":"c"}})");
  EXPECT_EQ(select_release_asset(beta, std::string("beta"), "nsis", "linux", "x86_64")->signature, "c");

  // A missing explicit target fails with its name. Without one, windows, x86_64 and nsis try
  // "windows-x86_64-nsis" and then "windows-x86_64". The only key present ends in "-msi", so both
  // are listed in the message.
  EXPECT_EQ(select_release_asset(both, std::string("beta"), "nsis", "linux", "x86_64").message(),
            "the platform `beta` was not found in the response `platforms` object");
  auto msi = with(R"({"windows-x86_64-msi":{"url":"https://h/m","signature":"m"}})");
  EXPECT_EQ(select_release_asset(msi, {}, "nsis", "windows", "x86_64").message(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
  auto top = *read_release_manifest(json::parse(R"({"version":"1.0.0","url":"https://h/t","signature":"t"})"));
  // A manifest with a top-level asset returns it whatever target is asked for.
  EXPECT_EQ(select_release_asset(top, std::string("anything"), "nsis", "linux", "x86_64")->signature, "t");
}

// Build metadata counts here, unlike plain semantic versioning, so "0.2.15+1" is newer than
// "0.2.15". Build identifiers compare like pre-release ones: "b.10" beats "b.2" because 10 > 2
// numerically, and a non-numeric "a" ranks above the numeric "1". A release ranks above its own
// pre-release.
TEST(ReleaseVersions, PrecedenceWithBuildMetadata) {
  struct Case {
    const char *release, *current;
    bool newer;
  } cases[] = {
      {"0.2.15", "0.2.15", false},
      {"0.2.15+1", "0.2.15", true},
      {"0.2.16-beta", "0.2.15", true},
      {"0.2.15-beta", "0.2.15", false},
      {"0.2.15", "0.2.15-beta", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.10", "1.0.0-alpha.9", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0+b.2", "1.0.0+b.10", false},
      {"1.0.0+b.10", "1.0.0+b.2", true},
      {"1.0.0+a", "1.0.0+1", true},
      {"10.0.0", "9.99.99", true},
  };
  for (auto& c : cases)
    EXPECT_EQ(is_newer_release(v(c.release), v(c.current)), c.newer) << c.release << " vs " << c.current;
  // compare_release_versions returns a signed result: above zero when the first is newer, zero
  // when equal.
  EXPECT_TRUE(compare_release_versions(v("0.2.15+1"), v("0.2.15")) > 0);
  EXPECT_TRUE(compare_release_versions(v("0.2.15"), v("0.2.15")) == 0);
}

TEST(EndpointUrl, FillsBothPlaceholderForms) {
  // Url::parse percent-encodes the braces in the path but not in the query, so one href holds both
  // spellings of the same placeholder.
  auto u = *url::Url::parse("https://h/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}&t={{target}}");
  EXPECT_EQ(u.href(),
            "https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?b={{bundle_type}}&t={{target}}");
  // Both spellings are filled, each placeholder wherever it occurs. The version is
  // percent-encoded, so "+" becomes "%2B".
  EXPECT_EQ(expand_endpoint_url(u.href(), v("1.0.0+build"), "beta", "x86_64", "nsis"),
            "https://h/beta/x86_64/1.0.0%2Bbuild?b=nsis&t=beta");
  // Control bytes, DEL, "+" and every byte of a multi-byte character are encoded with upper-case
  // hex; plain letters pass through.
  EXPECT_EQ(percent_encode_version("a\x01\x7f+\xc3\xa9"), "a%01%7F%2B%C3%A9");
  // A URL without placeholders comes back unchanged.
  EXPECT_EQ(expand_endpoint_url("https://h/latest.json", v("0.2.15"), "linux", "x86_64", "unknown"),
            "https://h/latest.json");
}

}  // namespace
}  // namespace bm::updater
