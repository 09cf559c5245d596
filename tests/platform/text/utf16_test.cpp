// UTF-16 conversions used at every Windows call.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf16.hpp"

namespace bm {
namespace {

// Every case must convert both ways and come back exactly. An invalid UTF-8 byte such as "\xff"
// has no round trip: it becomes U+FFFD in UTF-16.
TEST(Utf16, RoundTripsAndReplacements) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {{"", u""},
               {"C:\\Work", u"C:\\Work"},
               {"caf\xc3\xa9", u"caf\u00e9"},
               {"\xf0\x9f\x98\x80", u"\U0001F600"},  // a surrogate pair
               {"\xef\xbf\xbf", u"\uFFFF"}};
  for (const auto& c : cases) {
    EXPECT_EQ(text::utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(text::utf16_to_utf8_exact(c.utf16), c.utf8) << c.utf8;
  }
  EXPECT_EQ(text::utf8_to_utf16("a\xff"
                                "b"),
            u"a\uFFFDb");
}

// utf16_to_utf8_exact fails on any unpaired surrogate, whether high, low, or high at the end.
// utf16_to_utf8 writes the UTF-8 form of U+FFFD in its place.
TEST(Utf16, UnpairedSurrogates) {
  const std::u16string lone_high{u'a', char16_t(0xD83D), u'b'};
  const std::u16string lone_low{char16_t(0xDE00)};
  const std::u16string high_at_end{u'x', char16_t(0xD800)};
  for (const auto& in : {lone_high, lone_low, high_at_end}) EXPECT_FALSE(text::utf16_to_utf8_exact(in));
  EXPECT_EQ(text::utf16_to_utf8(lone_high),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(text::utf16_to_utf8(high_at_end), "x\xef\xbf\xbd");
}

}  // namespace
}  // namespace bm
