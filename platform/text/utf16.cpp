/*
 * Converts between UTF-8 and UTF-16 by way of code points. UTF-8 goes through decode_utf8, so
 * malformed bytes arrive as U+FFFD, and anything above U+FFFF is split into a surrogate pair.
 * UTF-16 is joined back through append_utf8, and convert reports whether any unpaired surrogate
 * had to be replaced, so that the lenient and exact forms share one loop.
 */
#include "platform/text/utf16.hpp"

#include "platform/text/utf8.hpp"

namespace bm::text {

std::u16string utf8_to_utf16(std::string_view in) {
  std::u16string out;
  out.reserve(in.size());
  for (char32_t c : decode_utf8(in)) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Example: U+1F600 becomes 0xF600 here, giving the high half 0xD800+0x3D = 0xD83D and the
      // low half 0xDC00+0x200 = 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

namespace {
// Appends `in` as UTF-8; false when it held an unpaired surrogate (written as U+FFFD).
bool convert(std::u16string_view in, std::string& out) {
  bool exact = true;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    // A high surrogate directly followed by a low one is joined: D83D DE00 gives 0x10000 +
    // (0x3D<<10) + 0x200 = U+1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      append_utf8(out, 0xFFFD);
      exact = false;
    } else {
      append_utf8(out, c);
    }
  }
  return exact;
}
}  // namespace

std::string utf16_to_utf8(std::u16string_view in) {
  std::string out;
  // Whether the text was exact is ignored here.
  convert(in, out);
  return out;
}

std::optional<std::string> utf16_to_utf8_exact(std::u16string_view in) {
  std::string out;
  if (!convert(in, out)) return std::nullopt;
  return out;
}

}  // namespace bm::text
