/*
 * Tests bm::glob::Pattern on whole-text matching. A parameterised table of pattern, text and
 * expected answer covers literals, "?", "*", bracket classes and "**". Malformed patterns must
 * fail to compile with the pattern quoted in the message. Compilation keeps the source text, and a
 * pattern of many stars must answer at once.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/pattern/glob.hpp"

namespace {

using bm::glob::Pattern;

// One table row. matches is the expected answer for the whole text, not for a substring.
struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class GlobMatch : public testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, WholeText) {
  const GlobCase& c = GetParam();
  // Every table pattern must compile; a failure stops the row before matching.
  auto p = Pattern::compile(c.pattern);
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(p->matches(c.text), c.matches) << c.pattern << " vs \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    testing::Values(
        // A plain label matches itself only, case-sensitively.
        GlobCase{"main", "main", true}, GlobCase{"main", "Main", false}, GlobCase{"main", "main2", false},
        GlobCase{"main", "mai", false}, GlobCase{"main", "", false}, GlobCase{"", "", true},
        // "?" is one code point, not one byte.
        GlobCase{"?", "a", true}, GlobCase{"?", "", false}, GlobCase{"?", "ab", false}, GlobCase{"?", "é", true},
        // "*" crosses "/" and takes a leading ".".
        GlobCase{"*", "", true}, GlobCase{"*", "a/b/.c", true}, GlobCase{"a*b", "ab", true},
        GlobCase{"a*b", "a/x/b", true}, GlobCase{"a*b", "ba", false}, GlobCase{"*.hpp", ".hpp", true},
        // Classes: sets, ranges, negation, "]" and "-" as members.
        GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false}, GlobCase{"win-[0-9]", "win-7", true},
        GlobCase{"win-[0-9]", "win-x", false}, GlobCase{"[!a-c]", "d", true}, GlobCase{"[!a-c]", "b", false},
        GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false}, GlobCase{"[!]]", "a", true},
        GlobCase{"[a-]", "-", true}, GlobCase{"[é-ë]", "ê", true}, GlobCase{"[/]", "/", true},
        // "**" as a whole component.
        GlobCase{"**", "", true}, GlobCase{"**", "a/b", true}, GlobCase{"a/**", "a/", true},
        GlobCase{"a/**", "a/b/c", true}, GlobCase{"a/**", "a", false}, GlobCase{"**/b", "b", true},
        GlobCase{"**/b", "x/y/b", true}, GlobCase{"**/b", "xb", false}, GlobCase{"a/**/b", "a/b", true},
        GlobCase{"a/**/b", "a/x/y/b", true}, GlobCase{"a/**/b", "a/xb", false}));

TEST(Glob, MalformedPatternsAreErrors) {
  for (const char* bad : {"[abc", "[", "[]", "[!]", "a**", "**a", "a/**b", "***", "[z-a]"}) {
    auto p = Pattern::compile(bad);
    EXPECT_FALSE(p.ok()) << bad;
    if (!p.ok()) {
      EXPECT_NE(p.message().find(bad), std::string::npos) << p.message();
    }
  }
}

TEST(Glob, KeepsItsSource) {
  auto p = Pattern::compile("win-[0-9]*");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->source(), "win-[0-9]*");
}

// A backtracking matcher takes exponential time here; this one answers at
// once.
TEST(Glob, ManyStarsDoNotBlowUp) {
  std::string pattern;
  // Thirty "*a" and a final "*b" make a 62-character pattern.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "*b";
  auto p = Pattern::compile(pattern);
  ASSERT_TRUE(p.ok());
  // With no "b" in the text nothing can match, however the stars split the 5000 "a"s.
  EXPECT_FALSE(p->matches(std::string(5000, 'a')));
  EXPECT_TRUE(p->matches(std::string(5000, 'a') + "b"));
}

}  // namespace
