// The one UTF-8 decoder: validity and replacement of malformed bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8.hpp"

namespace bm {
namespace {

TEST(Utf8, ValidAndInvalidSequences) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"", true},
               {"http://localhost:3000/", true},
               {"caf\xc3\xa9", true},
               {"\xf0\x9f\x98\x80", true},
               {"\xff", false},
               {"\xc3", false},
               {"\xc0\xaf", false},      // overlong "/"
               {"\xed\xa0\x80", false},  // a surrogate
               {"\xf4\x90\x80\x80", false},
               {"a\x80", false},
               // the edges of each lead byte's second-byte range
               {"\xe0\xa0\x80", true},
               {"\xe0\x9f\xbf", false},
               {"\xed\x9f\xbf", true},
               {"\xf0\x90\x80\x80", true},
               {"\xf0\x8f\xbf\xbf", false},
               {"\xf4\x8f\xbf\xbf", true},
               {"\xef\xbf\xbd", true},
               {"\xe2\x82\xac\xe2\x82", false}};
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, ReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80", r},
      {"\xE2\x82", r},         // truncated: one replacement
      {"\xE2\x82x", r + "x"},  // the breaking byte starts anew
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},                  // overlong lead is invalid on its own
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_valid_utf8(c.in), c.out);
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(PercentDecode, HexPairsOnly) {
  EXPECT_EQ(text::percent_decode("a%41%4a%zz%4"), "aAJ%zz%4");
  EXPECT_EQ(text::percent_decode("%"), "%");
  EXPECT_EQ(text::percent_decode("%%41x%4"), "%Ax%4");  // a bare "%" before an escape
}

}  // namespace
}  // namespace bm
