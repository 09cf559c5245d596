// Unix shell-style glob patterns: "?", "*", "[...]" classes with ranges and a
// leading "!", "**" as a whole component. Case-sensitive; "/" and a leading
// "." are ordinary characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace bm::glob {

class Pattern {
 public:
  static Result<Pattern> compile(std::string_view pattern);  // error names the fault
  // Matches the whole text. Runs in O(text x pattern): the pattern is
  // simulated as an automaton, so "*a*a*a...b" cannot blow up.
  bool matches(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  enum class Kind : std::uint8_t {
    literal,    // one code point
    any_char,   // ?
    any_run,    // *
    any_dirs,   // **/ : nothing, or any run that ends with "/"
    any_tail,   // ** at the end: any run
    char_class  // [...] / [!...]
  };
  struct Token {
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  };

  std::string source_;
  std::vector<Token> tokens_;
  bool literal_ = false;  // no wildcard at all: plain comparison
};

}  // namespace bm::glob
