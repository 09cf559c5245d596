/*
 * Parses semantic version text into a Version with a strict grammar, writes it back, and orders
 * versions by precedence. parse walks one shared position through the text: major, a dot, minor, a
 * dot, patch, then an optional "-" pre-release list and an optional "+" build part, and any byte
 * left over is an error. Each helper advances that position and returns an error that names the
 * part it was reading. compare_precedence ignores build metadata.
 */
#include "platform/semver/semver.hpp"

#include <algorithm>

namespace bm::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// One of the three numeric parts; `pos` advances past it.
Result<std::uint64_t> parse_number(std::string_view text, std::size_t& pos, const char* what) {
  // Reads the longest run of digits. An empty run is reported as either the end of input or the
  // character found. Only a lone "0" may start with zero.
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  if (pos == start) {
    if (start == text.size()) return fail(std::string("unexpected end of input while parsing ") + what);
    return fail(std::string("unexpected character '") + text[start] + "' while parsing " + what);
  }
  std::string_view digits = text.substr(start, pos - start);
  if (digits.size() > 1 && digits[0] == '0') {
    return fail(std::string("invalid leading zero in ") + what);
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // The overflow check is done before multiplying. For 18446744073709551615 the last step has
    // value 1844674407370955161, which is not above (UINT64_MAX-5)/10, so it passes; with a final
    // 6 the bound floors to ...160 and the value is rejected.
    if (value > (UINT64_MAX - d) / 10) return fail(std::string("value of ") + what + " exceeds 2^64-1");
    value = value * 10 + d;
  }
  return value;
}

// Dot-separated identifiers up to the end or `stop`; `pos` advances past them.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::size_t& pos, char stop,
                                                   bool numeric_leading_zero_allowed, const char* what) {
  // Identifier characters are ASCII letters, digits and '-'. Build metadata passes '\0' as stop,
  // so only the end of input ends its list.
  std::vector<std::string> out;
  for (;;) {
    std::size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    std::string_view ident = text.substr(start, pos - start);
    if (ident.empty()) {
      // Both of these cases are empty segments, as in "1.0.0-", "1.0.0-a..b" or "1.0.0-+x".
      if (pos == text.size()) return fail(std::string("empty identifier segment in ") + what);
      if (text[pos] == '.' || text[pos] == stop) return fail(std::string("empty identifier segment in ") + what);
      return fail(std::string("unexpected character '") + text[pos] + "' in " + what);
    }
    // The leading-zero rule applies only to numeric identifiers: "01" is refused, while "0" and
    // "0a" are accepted. Build metadata turns the rule off.
    if (!numeric_leading_zero_allowed && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
      return fail(std::string("invalid leading zero in ") + what + " identifier");
    }
    out.emplace_back(ident);
    if (pos == text.size() || text[pos] == stop) return out;
    if (text[pos] != '.') return fail(std::string("unexpected character '") + text[pos] + "' in " + what);
    ++pos;
  }
}

Status expect_dot(std::string_view text, std::size_t& pos, const char* after) {
  if (pos == text.size()) return fail(std::string("unexpected end of input after ") + after);
  if (text[pos] != '.') {
    return fail(std::string("unexpected character '") + text[pos] + "' after " + after);
  }
  ++pos;
  return {};
}

}  // namespace

// Example: "1.2.3-rc.1+build.7" gives 1, 2, 3, pre {"rc","1"} and build "build.7".
Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version v;
  std::size_t pos = 0;
  auto major = parse_number(text, pos, "major version number");
  if (!major) return major.error();
  v.major = *major;
  if (auto s = expect_dot(text, pos, "major version number"); !s) return s.error();
  auto minor = parse_number(text, pos, "minor version number");
  if (!minor) return minor.error();
  v.minor = *minor;
  if (auto s = expect_dot(text, pos, "minor version number"); !s) return s.error();
  auto patch = parse_number(text, pos, "patch version number");
  if (!patch) return patch.error();
  v.patch = *patch;
  // A '+' directly after patch skips this step, so "1.2.3+b" has no pre-release part.
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto pre = parse_identifiers(text, pos, '+', false, "pre-release");
    if (!pre) return pre.error();
    v.pre = std::move(*pre);
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    std::size_t start = pos;
    auto build = parse_identifiers(text, pos, '\0', true, "build metadata");
    if (!build) return build.error();
    // Build metadata is kept as the raw text after '+', so to_string writes it back byte for byte.
    v.build = std::string(text.substr(start));
  }
  // For example, "1.2.3x" ends here.
  if (pos != text.size()) {
    return fail(std::string("unexpected character '") + text[pos] + "' after patch version number");
  }
  return v;
}

// For a parsed version this rebuilds the input exactly, because numbers carry no leading zeros and
// build is stored verbatim.
std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += pre[i];
  }
  if (!build.empty()) out += "+" + build;
  return out;
}

// Example order: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
std::weak_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A pre-release ranks below the release itself.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // No leading zeros, so a longer numeral is the larger number; this
      // also orders numerals beyond 64 bits.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // Numerals of the same length compare numerically when compared byte by byte: "2" < "10" by
      // length, and "19" < "21" by bytes.
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one, so "1" < "a".
      return xn ? std::weak_ordering::less : std::weak_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // When every shared identifier is equal, the longer list ranks higher; lists of equal length are
  // equivalent.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace bm::semver
