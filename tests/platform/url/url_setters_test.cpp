// The API setters' state-override paths.
#include <gtest/gtest.h>

#include "platform/url/url.hpp"

namespace {

using bm::url::Url;

// Names the single setter a row exercises; apply maps each value onto the matching Url member.
enum class Field { Protocol, Username, Password, Host, Hostname, Port, Pathname, Search, Hash };

// One table row: the starting href, the setter and its argument, the boolean the setter must
// return, and the whole href expected afterwards. For a refused or ignored change, the expected
// href equals the starting one.
struct SetterCase {
  const char* href;
  Field field;
  const char* value;
  bool ok;
  const char* expected;  // href afterwards
};

// Returns the setter's own boolean, so a row's ok column checks what the setter reports, not
// whether href changed. The trailing false is reached only for a Field value outside the
// enumerators.
bool apply(Url& url, Field field, std::string_view v) {
  switch (field) {
    case Field::Protocol: return url.set_protocol(v);
    case Field::Username: return url.set_username(v);
    case Field::Password: return url.set_password(v);
    case Field::Host: return url.set_host(v);
    case Field::Hostname: return url.set_hostname(v);
    case Field::Port: return url.set_port(v);
    case Field::Pathname: return url.set_pathname(v);
    case Field::Search: return url.set_search(v);
    case Field::Hash: return url.set_hash(v);
  }
  return false;
}

class UrlSetters : public ::testing::TestWithParam<SetterCase> {};

// Parses the row's starting href, applies one setter, compares the returned flag and the resulting
// href, then reparses that href to check that a setter leaves a serialisation the parser
// reproduces unchanged.
TEST_P(UrlSetters, AppliesStateOverride) {
  const SetterCase& c = GetParam();
  auto url = Url::parse(c.href);
  // A starting href that fails to parse ends the row here with the parser's message, before *url
  // is dereferenced.
  ASSERT_TRUE(url) << url.message();
  EXPECT_EQ(apply(*url, c.field, c.value), c.ok);
  EXPECT_EQ(url->href(), c.expected);
  // The cached href agrees with a fresh parse of itself.
  auto reparsed = Url::parse(url->href());
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(reparsed->href(), url->href());
}

const SetterCase kCases[] = {
    // protocol: special <-> non-special switches are ignored, ports normalise
    {"https://example.com:80/", Field::Protocol, "http", true, "http://example.com/"},
    {"https://example.com/", Field::Protocol, "foo", true, "https://example.com/"},
    {"foo://example.com/", Field::Protocol, "https", true, "foo://example.com/"},
    {"foo://example.com/", Field::Protocol, "bar+baz:ignored", true, "bar+baz://example.com/"},
    {"https://u@example.com/", Field::Protocol, "file", true, "https://u@example.com/"},
    {"file:///x", Field::Protocol, "https", true, "file:///x"},
    {"https://example.com/", Field::Protocol, "1http", false, "https://example.com/"},
    {"https://example.com/", Field::Protocol, "WSS", true, "wss://example.com/"},
    // credentials
    {"https://example.com/", Field::Username, "a b@c", true, "https://a%20b%40c@example.com/"},
    {"https://u:p@example.com/", Field::Password, "", true, "https://u@example.com/"},
    {"file:///x", Field::Username, "u", true, "file:///x"},
    {"sc:opaque", Field::Password, "p", true, "sc:opaque"},
    // host and hostname
    {"https://example.com:8080/p", Field::Host, "other.org:", true, "https://other.org:8080/p"},
    {"https://example.com/p", Field::Host, "EX\xC3\x84MPLE.com:443", true, "https://xn--exmple-cua.com/p"},
    {"https://example.com/p", Field::Host, "a b", false, "https://example.com/p"},
    {"https://example.com/p", Field::Hostname, "h.org:8080", false, "https://example.com/p"},
    {"https://example.com/p", Field::Hostname, "[::1]", true, "https://[::1]/p"},
    {"https://example.com/p", Field::Hostname, "", false, "https://example.com/p"},
    {"sc://example.com/p", Field::Hostname, "", true, "sc:///p"},
    {"sc://u@example.com/p", Field::Hostname, "", false, "sc://u@example.com/p"},
    {"sc://example.com/p", Field::Hostname, "A%41", true, "sc://A%41/p"},
    {"sc:opaque", Field::Hostname, "h", true, "sc:opaque"},
    {"file://host/p", Field::Hostname, "localhost", true, "file:///p"},
    // port
    {"https://example.com/", Field::Port, "8080abc", true, "https://example.com:8080/"},
    {"https://example.com:1/", Field::Port, "443", true, "https://example.com/"},
    {"https://example.com:1/", Field::Port, "", true, "https://example.com/"},
    {"https://example.com/", Field::Port, "65536", false, "https://example.com/"},
    {"https://example.com/", Field::Port, "x1", false, "https://example.com/"},
    {"file:///x", Field::Port, "1", true, "file:///x"},
    // pathname
    {"https://example.com/a", Field::Pathname, "b/../c d", true, "https://example.com/c%20d"},
    {"sc://h/a", Field::Pathname, "x?y#z", true, "sc://h/x%3Fy%23z"},
    {"sc:opaque", Field::Pathname, "x", true, "sc:opaque"},
    {"file:///a", Field::Pathname, "C|/d", true, "file:///C:/d"},
    // search and hash
    {"https://example.com/?a", Field::Search, "?b c'", true, "https://example.com/?b%20c%27"},
    {"sc://h/?a", Field::Search, "b c'", true, "sc://h/?b%20c'"},
    {"https://example.com/?a#f", Field::Search, "", true, "https://example.com/#f"},
    {"sc:opaque ?q", Field::Search, "", true, "sc:opaque%20"},
    {"https://example.com/#a", Field::Hash, "#b`c", true, "https://example.com/#b%60c"},
    {"sc:opaque#h", Field::Hash, "", true, "sc:opaque"},
};

// ValuesIn yields one AppliesStateOverride instance per kCases element, under the Table prefix.
INSTANTIATE_TEST_SUITE_P(Table, UrlSetters, ::testing::ValuesIn(kCases));

}  // namespace
