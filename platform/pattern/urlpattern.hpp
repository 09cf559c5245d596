// WHATWG URL Pattern Standard matcher.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "platform/url/url.hpp"

namespace bm::urlpattern {

struct Options {
  bool ignore_case = false;
};

class UrlPattern {
 public:
  // The constructor-string form, with an optional base URL.
  static Result<UrlPattern> create(std::string_view pattern, const std::string* base, Options options);
  // Component getters give the normalized pattern strings.
  const std::string& protocol() const;
  const std::string& hostname() const;
  // ... the rest, plus an init-dictionary constructor and exec().
  bool test(const url::Url& url) const;
};

}  // namespace bm::urlpattern
