// WHATWG URL Pattern Standard matcher.
//
// Component regular expressions run on PCRE2 in UTF mode, set up to behave
// like the standard's ECMAScript "v"-flag expressions where the two agree
// (empty classes, "$" only at the very end, unset back-references match
// nothing, JavaScript-style \u escapes).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace bm::urlpattern {

struct Options {
  bool ignore_case = false;
};

// The standard's URLPatternInit dictionary: every member optional.
struct Init {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;
};

struct ComponentResult {
  std::string input;
  // Group names in pattern order; an optional group that took no part in the
  // match has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

using Input = std::variant<std::string, Init>;

struct MatchResult {
  std::vector<Input> inputs;  // the arguments given to exec()
  ComponentResult protocol;
  ComponentResult username;
  ComponentResult password;
  ComponentResult hostname;
  ComponentResult port;
  ComponentResult pathname;
  ComponentResult search;
  ComponentResult hash;
};

// The standard's constructor-string parser alone: splits a pattern text into
// its component pattern strings (absent where the text names none). A host
// named without a port gets the empty port.
Result<Init> parse_constructor_string(std::string_view pattern);

class UrlPattern {
 public:
  // The constructor-string form, with an optional base URL.
  static Result<UrlPattern> create(std::string_view pattern, const std::string* base, Options options);
  // The init-dictionary form; its base URL, if any, is init.base_url.
  static Result<UrlPattern> create(const Init& init, Options options);

  // Component getters give the normalized pattern strings.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  bool has_regexp_groups() const;

  bool test(const url::Url& url) const;
  // A string that does not parse as a URL (against base) matches nothing.
  bool test(std::string_view input, const std::string* base = nullptr) const;
  // An init input together with a base string is an error, as in the standard.
  Result<bool> test(const Init& input, const std::string* base = nullptr) const;

  std::optional<MatchResult> exec(const url::Url& url) const;
  std::optional<MatchResult> exec(std::string_view input, const std::string* base = nullptr) const;
  Result<std::optional<MatchResult>> exec(const Init& input, const std::string* base = nullptr) const;

  struct Component;  // compiled form of one component

 private:
  UrlPattern() = default;
  // Shared so that copies of a pattern (grants are copied per call) stay cheap.
  std::shared_ptr<const Component> components_[8];
};

}  // namespace bm::urlpattern
