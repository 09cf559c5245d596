/*
 * Checks semantic-version parsing, printing and ordering. Accepted texts must give the listed
 * fields and print back to exactly the same text; rejected texts must fail with a non-empty
 * message, and three messages are matched word for word. Ordering is checked over a chain in which
 * every earlier version is below every later one, by <, > and ==. A last test shows that build
 * metadata is ignored by == but not by identical.
 */
#include "platform/semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bm::semver {
namespace {

// One expected parse: three numeric fields, the prerelease identifiers split on ".", and the build
// text kept whole.
struct Accepted {
  const char* text;
  std::uint64_t major, minor, patch;
  std::vector<std::string> pre;
  const char* build;
};

TEST(SemverParse, AcceptsValidVersions) {
  const Accepted cases[] = {
      {"0.2.15", 0, 2, 15, {}, ""},
      {"0.0.0", 0, 0, 0, {}, ""},
      {"1.2.3-alpha", 1, 2, 3, {"alpha"}, ""},
      {"1.2.3-alpha.1.x-y", 1, 2, 3, {"alpha", "1", "x-y"}, ""},
      {"1.2.3-0", 1, 2, 3, {"0"}, ""},
      {"1.2.3-0a.01a", 1, 2, 3, {"0a", "01a"}, ""},   // leading zero allowed when not numeric
      {"1.2.3+build.007", 1, 2, 3, {}, "build.007"},  // build identifiers may have leading zeros
      {"1.2.3-rc.1+exp.sha.5114f85", 1, 2, 3, {"rc", "1"}, "exp.sha.5114f85"},
      {"1.2.3---", 1, 2, 3, {"--"}, ""},
      {"18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, ""},
  };
  // The last accepted case is the largest uint64_t, 2^64 - 1, so a field may use the full range;
  // the rejected list holds the next value, 2^64.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Version::parse(c.text);
    ASSERT_TRUE(v.ok()) << v.message();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    // The text must come back unchanged, so leading zeros in build and non-numeric prerelease
    // identifiers must survive the round trip.
    EXPECT_EQ(v->to_string(), c.text);
  }
}

// Refused: missing or extra numbers, leading zeros in numeric fields and in a numeric prerelease
// "01", empty identifiers, surrounding spaces, "_" or non-ASCII bytes in an identifier, a second
// "+", and a major number past the uint64_t maximum.
TEST(SemverParse, RejectsInvalidVersions) {
  const char* cases[] = {
      "",           "0.2",
      "1",          "1.2.",
      "v1.2.3",     "01.2.3",
      "1.02.3",     "1.2.03",
      "1.2.3-",     "1.2.3-01",
      "1.2.3-a..b", "1.2.3-a.",
      "1.2.3+",     "1.2.3+a..b",
      "1.2.3.4",    " 1.2.3",
      "1.2.3 ",     "1.2.3-a_b",
      "1.2.x",      "1.-2.3",
      "1.2.3+a+b",  "18446744073709551616.0.0",
      "1.2.3-é",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto v = Version::parse(text);
    ASSERT_FALSE(v.ok());
    EXPECT_FALSE(v.message().empty());
  }
}

TEST(SemverParse, ErrorNamesTheFault) {
  EXPECT_EQ(Version::parse("0.2").message(), "unexpected end of input after minor version number");
  EXPECT_EQ(Version::parse("01.2.3").message(), "invalid leading zero in major version number");
  EXPECT_EQ(Version::parse("v1.2.3").message(), "unexpected character 'v' while parsing major version number");
}

// A failed parse records a failure and returns a default Version, so the comparisons after it
// still run.
Version V(const char* text) {
  auto v = Version::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Version{};
}

TEST(SemverPrecedence, FollowsSemverOrder) {
  // Each strictly below the next (the chain of semver.org 2.0.0 plus numeric cases).
  const char* chain[] = {
      "0.9.99",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.1.0",
      "1.10.0",
      "2.0.0-1",
      "2.0.0-99999999999999999999",
      "2.0.0-100000000000000000000",
      "2.0.0-a",
      "2.0.0",
      "10.0.0",
  };
  // Every pair i < j is checked, not only neighbours. Numeric identifiers compare by value even
  // past 2^64, so 99999999999999999999 is below 100000000000000000000, and any numeric identifier
  // ranks below "a".
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      SCOPED_TRACE(std::string(chain[i]) + " < " + chain[j]);
      EXPECT_TRUE(V(chain[i]) < V(chain[j]));
      EXPECT_TRUE(V(chain[j]) > V(chain[i]));
      EXPECT_FALSE(V(chain[i]) == V(chain[j]));
    }
  }
}

// == ignores what follows "+", while identical also compares the build text.
TEST(SemverPrecedence, BuildMetadataIsIgnored) {
  EXPECT_TRUE(V("1.0.0+a") == V("1.0.0+b"));
  EXPECT_TRUE(V("1.0.0-rc.1+x") == V("1.0.0-rc.1"));
  EXPECT_FALSE(identical(V("1.0.0+a"), V("1.0.0+b")));
  EXPECT_TRUE(identical(V("1.0.0+a"), V("1.0.0+a")));
}

}  // namespace
}  // namespace bm::semver
