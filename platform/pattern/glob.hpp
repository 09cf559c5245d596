// Unix shell-style glob patterns: "?", "*", "[...]" classes with ranges and a
// leading "!", "**" as a whole component. Case-sensitive; "/" and a leading
// "." are ordinary characters.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace bm::glob {

class Pattern {
 public:
  static Result<Pattern> compile(std::string_view pattern);  // error names the fault
  bool matches(std::string_view text) const;
  const std::string& source() const;
 private:
  std::string source_;  // plus the compiled form
};

}  // namespace bm::glob
