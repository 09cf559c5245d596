/*
 * Checks that compile_remote_pattern turns a pattern text into a RemoteOrigin holding the original
 * text and a compiled URL pattern. The pattern keeps the protocol, hostname, port and pathname
 * written in the text and leaves search, hash, username and password as "*" wildcards. A row table
 * checks the compiled parts. A parameterized suite parses concrete URLs with Url::parse and runs
 * each through url_pattern->test. A last test requires bad texts to fail with a message that
 * quotes the text.
 */
#include <gtest/gtest.h>

#include "context/patterns/remote_pattern.hpp"

namespace {

using bm::context::compile_remote_pattern;
using bm::context::RemoteOrigin;

// std::get throws if the origin is not a RemoteOrigin, and *r assumes a successful result, so
// every caller asserts ok() first.
const RemoteOrigin& remote(const bm::Result<bm::context::AccessOrigin>& r) { return std::get<RemoteOrigin>(*r); }

TEST(RemotePattern, CompilesToOriginLevelComponents) {
  struct Row {
    const char* text;
    const char* protocol;
    const char* hostname;
    const char* port;
    const char* pathname;
  };
  for (const Row& row : {Row{"https://brellowmint.com/*", "https", "brellowmint.com", "", "/*"},
                         Row{"https://www.brellowmint.com/*", "https", "www.brellowmint.com", "", "/*"},
                         Row{"http://localhost:3000/*", "http", "localhost", "3000", "/*"},
                         Row{"https://brellowmint.com:443/*", "https", "brellowmint.com", "", "/*"},
                         Row{"https://brellowmint.com", "https", "brellowmint.com", "", "*"},
                         Row{"https://brellowmint.com/", "https", "brellowmint.com", "", "*"},
                         Row{"https://brellowmint.com/app/*", "https", "brellowmint.com", "", "/app/*"}}) {
    // Tags every failure inside the loop with the pattern text, since one test body covers all
    // rows.
    SCOPED_TRACE(row.text);
    auto r = compile_remote_pattern(row.text);
    ASSERT_TRUE(r.ok()) << r.message();
    const RemoteOrigin& o = remote(r);
    EXPECT_EQ(o.pattern_text, row.text);
    ASSERT_NE(o.url_pattern, nullptr);
    EXPECT_EQ(o.url_pattern->protocol(), row.protocol);
    EXPECT_EQ(o.url_pattern->hostname(), row.hostname);
    EXPECT_EQ(o.url_pattern->port(), row.port);
    EXPECT_EQ(o.url_pattern->pathname(), row.pathname);
    // The four parts the texts never mention are all "*", so any query, fragment or user info is
    // allowed by the pattern.
    EXPECT_EQ(o.url_pattern->search(), "*");
    EXPECT_EQ(o.url_pattern->hash(), "*");
    EXPECT_EQ(o.url_pattern->username(), "*");
    EXPECT_EQ(o.url_pattern->password(), "*");
  }
}

struct CallerCase {
  const char* pattern;
  const char* url;
  bool admitted;
};

// Each CallerCase instance runs as its own named test, so one failing pair does not hide the
// others.
class RemotePatternCaller : public testing::TestWithParam<CallerCase> {};

TEST_P(RemotePatternCaller, Matches) {
  const CallerCase& c = GetParam();
  auto r = compile_remote_pattern(c.pattern);
  ASSERT_TRUE(r.ok()) << r.message();
  auto url = bm::url::Url::parse(c.url);
  ASSERT_TRUE(url.ok()) << url.message();
  EXPECT_EQ(remote(r).url_pattern->test(*url), c.admitted) << c.pattern << " vs " << c.url;
}

constexpr const char* kService = "https://brellowmint.com/*";
constexpr const char* kWww = "https://www.brellowmint.com/*";
constexpr const char* kDev = "http://localhost:3000/*";

// The rows show how matching works. Host case is ignored, so "BrellowMint" passes. User info
// passes because username and password are wildcards. The scheme and port must match exactly, so
// http, wss and 8443 are refused. The dot in the host is literal, so "brellowmintXcom" fails. In
// the last two rows "\\?" makes the "?" a literal search separator, so the search "x=1" must match
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Table, RemotePatternCaller,
    testing::Values(
        // Any path, query and fragment of the service origin.
        CallerCase{kService, "https://brellowmint.com/", true},
        CallerCase{kService, "https://brellowmint.com/app/board?id=7#top", true},
        CallerCase{kService, "https://BrellowMint.com/x", true},
        CallerCase{kService, "https://user:pw@brellowmint.com/", true},
        // Port 443 written out is the default port; any other port is refused.
        CallerCase{kService, "https://brellowmint.com:443/", true},
        CallerCase{kService, "https://brellowmint.com:8443/", false},
        CallerCase{kService, "http://brellowmint.com/", false}, CallerCase{kService, "wss://brellowmint.com/", false},
        // Other hosts, sub-domains and look-alikes.
        CallerCase{kService, "https://www.brellowmint.com/", false},
        CallerCase{kService, "https://evil.brellowmint.com/", false},
        CallerCase{kService, "https://brellowmint.com.evil.test/", false},
        CallerCase{kService, "https://brellowmintXcom/", false},
        CallerCase{kWww, "https://www.brellowmint.com/settings", true},
        CallerCase{kWww, "https://brellowmint.com/", false}, CallerCase{kDev, "http://localhost:3000/", true},
        CallerCase{kDev, "http://localhost:3000/a/b?c#d", true}, CallerCase{kDev, "http://localhost/", false},
        CallerCase{kDev, "http://localhost:3001/", false}, CallerCase{kDev, "https://localhost:3000/", false},
        // An explicit path or search is kept.
        CallerCase{"https://brellowmint.com/app/*", "https://brellowmint.com/app/x", true},
        CallerCase{"https://brellowmint.com/app/*", "https://brellowmint.com/other", false},
        CallerCase{"https://brellowmint.com/*\\?x=1", "https://brellowmint.com/p?x=1", true},
        CallerCase{"https://brellowmint.com/*\\?x=1", "https://brellowmint.com/p?x=2", false}));

// The texts break in different ways: a relative path, a space in the host, an unbalanced "(", a
// port above 65535, and the group name ":id" used twice. Each message must contain the whole input
// text.
TEST(RemotePattern, BadTextsAreErrors) {
  for (const char* bad : {"/relative/*", "https://exa mple.com/*", "https://example.com/(",
                          "https://example.com:99999/*", "https://example.com/:id:id"}) {
    auto r = compile_remote_pattern(bad);
    EXPECT_FALSE(r.ok()) << bad;
    if (!r.ok()) {
      EXPECT_NE(r.message().find(bad), std::string::npos) << r.message();
    }
  }
}

}  // namespace
