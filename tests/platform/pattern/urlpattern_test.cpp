// What the conformance data leaves out: the URL overloads, "has regexp
// groups", and refusing the regular-expression syntax that PCRE2 has and
// ECMAScript lacks.
#include <gtest/gtest.h>

#include "platform/pattern/urlpattern.hpp"

namespace {

using bm::urlpattern::Init;
using bm::urlpattern::Options;
using bm::urlpattern::UrlPattern;

// Builds an Init with only pathname set, so the regexp cases reach the pathname compiler without a
// whole URL around them.
Init with_pathname(const char* pathname) {
  Init init;
  init.pathname = pathname;
  return init;
}

// Compiles a constructor string with no base URL and default options, and records a non-fatal
// failure naming the text and the parser's message.
UrlPattern make(const char* text) {
  auto p = UrlPattern::create(text, nullptr, Options{});
  // message() is called only when the result has failed; a passing case streams an empty string.
  EXPECT_TRUE(p.ok()) << text << ": " << (p.ok() ? "" : p.message());
  return std::move(*p);
}

// Each text is matched once as a parsed Url and once as raw text, and the answers must agree: "42"
// passes the \d+ group, "x" fails it, and the http URL fails on the protocol.
TEST(UrlPattern, UrlOverloadsAgreeWithStrings) {
  const UrlPattern p = make("https://example.com/users/:id(\\d+)");
  for (const char* text :
       {"https://example.com/users/42", "https://example.com/users/x", "http://example.com/users/1"}) {
    auto url = bm::url::Url::parse(text);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(p.test(*url), p.test(text)) << text;
  }
  // The pattern has no search or hash part, yet the match still reports the input's search "x" and
  // hash "y", without their "?" and "#".
  auto url = bm::url::Url::parse("https://example.com/users/42?x#y");
  auto m = p.exec(*url);
  ASSERT_TRUE(m.has_value());
  // The single named group comes back as a (name, value) pair: "id" and "42".
  ASSERT_EQ(m->pathname.groups.size(), 1u);
  EXPECT_EQ(m->pathname.groups[0].first, "id");
  EXPECT_EQ(m->pathname.groups[0].second, "42");
  EXPECT_EQ(m->search.input, "x");
  EXPECT_EQ(m->hash.input, "y");
}

// A custom regexp in any component counts, the protocol included. Named groups and wildcards do
// not, and "(.*)" counts as a full wildcard rather than a regexp.
TEST(UrlPattern, HasRegexpGroups) {
  EXPECT_TRUE(make("https://example.com/:id(\\d+)").has_regexp_groups());
  EXPECT_TRUE(make("(https|http)://example.com/").has_regexp_groups());
  EXPECT_FALSE(make("https://example.com/:id/*").has_regexp_groups());
  EXPECT_FALSE(make("https://example.com/(.*)").has_regexp_groups());  // a full wildcard
}

// The copy matches on its own, and both patterns return the same pathname object, compared by
// address.
TEST(UrlPattern, CopiesShareTheCompiledForm) {
  const UrlPattern a = make("https://example.com/*");
  const UrlPattern b = a;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_TRUE(b.test("https://example.com/x"));
  EXPECT_EQ(&a.pathname(), &b.pathname());
}

TEST(UrlPattern, RefusesPcreOnlyRegexpSyntax) {
  for (const char* bad : {"/(\\H)", "/(\\Qa\\E)", "/(\\Aa)", "/(a++)", "/(a*+)", "/((?>a))", "/((?#c)a)", "/((?|a))",
                          "/((?i)a)", "/([[:alpha:]])", "/((?1))", "/(\\R)"}) {
    auto p = UrlPattern::create(with_pathname(bad), Options{});
    EXPECT_FALSE(p.ok()) << bad;
  }
  for (const char* good : {"/(a*?)", "/(\\d+)", "/((?=a)a)", "/((?!b)a)", "/((?<=x)a)", "/((?i:a))", "/([*+?])",
                           "/(a{2}b)", "/((?:a|b))", "/(\\u{1F600})", "/(\\p{L}+)"}) {
    auto p = UrlPattern::create(with_pathname(good), Options{});
    EXPECT_TRUE(p.ok()) << good << ": " << (p.ok() ? "" : p.message());
  }
}

// Covers a name with nothing after ":", unbalanced "(" and "{", a trailing "\", a group nested in
// a group, a port above 65535, and an unclosed regexp after a name.
TEST(UrlPattern, MalformedPatternsAreErrors) {
  for (const char* bad : {"https://example.com/:", "(", "{", "\\", "(a", "((a))", "(?a)", "{a", "a}", ":a:a",
                          "https://[", "https://example.com:99999", "(\xc3\xa9)", "/:id(\\d+"}) {
    auto p = UrlPattern::create(bad, nullptr, Options{});
    EXPECT_FALSE(p.ok()) << bad;
  }
}

// A pattern's component strings make the same pattern again, also where the
// canonical form drops some of its text (newlines, tabs) and would leave
// nothing between two parts.
TEST(UrlPattern, ComponentStringsMakeThePatternAgain) {
  // Each case pairs a hash pattern with its expected canonical text.
  struct Case {
    const char* hash;
    const char* want;
  } cases[] = {
      {":h\n\n*?q", "{:h}(.*)?q"},
      {"a{\n}?b", "ab"},
      {"{\t}+", ""},
      {":h\n:i", ":h:i"},
  };
  // In ":h\n\n*?q" the name gets braces, "{:h}", so that the "(.*)" made from "*" is not read as
  // h's own regexp. In "{\t}+" the group holds only a tab, so nothing is left and the hash is
  // empty.
  for (const auto& c : cases) {
    Init init;
    init.hash = c.hash;
    auto p = UrlPattern::create(init, Options{});
    ASSERT_TRUE(p.ok()) << c.hash << ": " << p.message();
    EXPECT_EQ(p->hash(), c.want) << c.hash;
    // The canonical text is fed back as the hash, and compiling it must give the same string
    // again, so a second round changes nothing.
    init.hash = p->hash();
    auto again = UrlPattern::create(init, Options{});
    ASSERT_TRUE(again.ok()) << p->hash() << ": " << again.message();
    EXPECT_EQ(again->hash(), p->hash());
  }
  // In ":h\n*?q" the name h comes first, then an optional wildcard, then "q". "abq" matches, "aq"
  // matches with h taking "a" and the wildcard empty, and "ab" fails for lack of the final "q".
  Init init;
  init.hash = ":h\n*?q";
  auto p = UrlPattern::create(init, Options{});
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->test("https://x/#abq"));
  EXPECT_TRUE(p->test("https://x/#aq"));  // the name takes one character at least
  EXPECT_FALSE(p->test("https://x/#ab"));
}

// With ignore_case, "Foo", "Q" and "H" match their lower-case forms; the strict pattern refuses
// "foo" where it has "Foo".
TEST(UrlPattern, IgnoreCaseCoversPathSearchAndHashOnly) {
  auto p = UrlPattern::create("https://example.com/Foo?Q#H", nullptr, Options{.ignore_case = true});
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_TRUE(p->test("https://example.com/foo?q#h"));
  auto strict = UrlPattern::create("https://example.com/Foo", nullptr, Options{});
  ASSERT_TRUE(strict.ok());
  EXPECT_FALSE(strict->test("https://example.com/foo"));
}

}  // namespace
