/*
 * Encodes code points as UTF-8 and decodes UTF-8, turning each malformed part into U+FFFD.
 * utf8_sequence_length checks one sequence against the decoder's byte ranges, which lets
 * is_valid_utf8 and the JSON reader check text without building anything. to_valid_utf8 returns
 * valid input unchanged and rebuilds anything else by decoding and re-encoding it. Hex digits and
 * percent escapes are read here as well.
 */
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <utility>

namespace bm::text {

// The length is chosen by the value's range. Example: U+00E9 gives 0xC3 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) append_utf8(out, c);
  return out;
}

// needed and seen count continuation bytes, and cp gathers their bits. lower and upper bound the
// next continuation byte: they are narrowed only for the byte after E0, ED, F0 or F4, which
// refuses overlong forms, surrogates and values above U+10FFFF, and are then reset. Lead bytes C0,
// C1, F5 to FF and stray continuation bytes each become U+FFFD.
std::u32string decode_utf8(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  char32_t cp = 0;
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const unsigned b = static_cast<unsigned char>(in[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    // A byte outside the range ends the sequence with one U+FFFD and is read again as a lead byte:
    // E2 82 41 gives U+FFFD then 'A'.
    if (b < lower || b > upper) {
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(0xFFFD);
      --i;  // the byte starts afresh
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut short by the end of input gives one U+FFFD.
  if (needed != 0) out.push_back(0xFFFD);
  return out;
}

// The same byte ranges as the decoder's, without building anything.
std::size_t utf8_sequence_length(std::string_view in, std::size_t at) {
  const unsigned b = static_cast<unsigned char>(in[at]);
  if (b <= 0x7F) return 1;
  std::size_t needed = 0;
  unsigned lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    return 0;
  }
  // The caller must pass at < in.size(). Too few bytes left for the continuations counts as
  // invalid: E2 82 at the end returns 0.
  if (in.size() - at <= needed) return 0;
  for (std::size_t k = 1; k <= needed; ++k) {
    const unsigned c = static_cast<unsigned char>(in[at + k]);
    if (c < lower || c > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

// ASCII bytes skip the sequence check.
bool is_valid_utf8(std::string_view in) {
  for (std::size_t i = 0; i < in.size();) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence_length(in, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view in) {
  if (is_valid_utf8(in)) return std::string(in);
  return encode_utf8(decode_utf8(in));
}

std::string to_valid_utf8(std::string&& in) {
  // Valid input is moved out without copying.
  if (is_valid_utf8(in)) return std::move(in);
  return encode_utf8(decode_utf8(in));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes 'A'. A '%' without two hex digits after it, as in "%4" or "%zz", is kept literally
// and scanning resumes at the next byte. Decoded bytes are not checked for UTF-8.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  // Text between escapes is copied as runs.
  for (std::size_t i = 0; i < in.size();) {
    // find returns npos when there is no '%' left, and the min clamps that to the end.
    const std::size_t percent = std::min(in.find('%', i), in.size());
    out.append(in.substr(i, percent - i));
    i = percent;
    if (i == in.size()) break;
    const int high = i + 2 < in.size() ? hex_digit(in[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit(in[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 3;
    } else {
      out.push_back('%');
      ++i;
    }
  }
  return out;
}

}  // namespace bm::text
