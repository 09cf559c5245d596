// The host parser: domains (IDNA), IPv4, IPv6 and opaque hosts.
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "platform/url/url_detail.hpp"

namespace bm::url::detail {
namespace {

// Code points no host may hold. "%" is not among them, so an opaque host keeps its percent
// escapes.
bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case U' ':
    case U'#':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'@':
    case U'[':
    case U'\\':
    case U']':
    case U'^':
    case U'|': return true;
    default: return false;
  }
}

// Domains also refuse C0 controls, "%" and DEL. This is checked on the IDNA result, after
// percent-decoding.
bool is_forbidden_domain(char32_t c) { return is_forbidden_host(c) || c <= 0x1F || c == U'%' || c == 0x7F; }

// ---- IPv4 ----------------------------------------------------------------

constexpr std::uint64_t kTooBig = 1ULL << 40;  // saturates: any such value fails

// The IPv4 number parser. nullopt on failure; values past 2^32 saturate.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  // An empty part is refused here; parse_ipv4 drops one trailing empty part before calling.
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hex and a leading 0 selects octal, so "010" is 8 and "08" fails because 8
  // is not an octal digit.
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  // A bare prefix such as "0x" is the number 0.
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : in) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = static_cast<unsigned>(ch - '0');
    else if (radix == 16 && (ch | 0x20) >= 'a' && (ch | 0x20) <= 'f') d = static_cast<unsigned>((ch | 0x20) - 'a' + 10);
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    // The cap at 2^40 keeps the multiply from overflowing on long inputs while still exceeding
    // every limit parse_ipv4 tests.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

// Returns at least one part: "a..b." gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether the host must be parsed as IPv4. One trailing empty label is ignored, and the
// last label counts if it is all decimal digits or any valid IPv4 number such as "0x1f". An
// all-digit label that parse_ipv4 then refuses, such as "09", makes the host fail.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes left. With three parts it must be below 2^16, so "1.2.3"
  // puts 3 in the low 16 bits and gives 1.2.0.3.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // Each earlier number takes one high byte in order: part i is shifted left by 8*(3-i).
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::u32string_view in) {
  // `compress` is the piece index where "::" stood, or -1. The pieces written after it are moved
  // to the end of the address later.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Positions past the end read as kEof, which no code point equals, so lookahead needs no bounds
  // checks.
  auto at = [&](std::size_t i) -> char32_t { return i < in.size() ? in[i] : char32_t(0xFFFFFFFF); };
  constexpr char32_t kEof = 0xFFFFFFFF;
  auto hexval = [](char32_t c) -> unsigned { return is_ascii_digit(c) ? c - U'0' : (c | 0x20) - U'a' + 10; };
  // A leading colon is valid only as "::". The piece index is advanced past one zero piece, so
  // "::" always stands for at least one.
  if (at(p) == U':') {
    if (at(p + 1) != U':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == U':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make a piece. A fifth digit leaves at(p) on a hex digit, which the
    // checks below refuse.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hexval(at(p));
      ++p;
      ++length;
    }
    // A "." means the last 32 bits are written as IPv4. The digits just read are reread as
    // decimal, and at most six pieces may come before them because the four numbers fill two
    // pieces.
    if (at(p) == U'.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == U'.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const int n = static_cast<int>(at(p) - U'0');
          // A number may not have a leading zero: "01" fails, while a lone "0" is accepted.
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers fill one piece, so "1.2" gives 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == U':') {
      ++p;
      // A single trailing ":" fails here.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end, last first. For "1::2" the 2 moves to piece 7,
  // and zeros are left between.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight pieces must be given.
    return std::nullopt;
  }

  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // Finds the first longest run. best_len starts at 1, so a single zero piece is never compressed,
  // and a tie does not replace the earlier run.
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The previous piece has already written its ":", so a run in the middle adds one more to
      // make "::". A run at the start writes both, and a run ending at piece 7 gives "[1::]".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Leading zero digits are dropped, but a zero piece still prints one "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  // A bracketed input is always IPv6, special scheme or not. Opaque hosts only refuse forbidden
  // code points and encode the rest. Every other input goes through percent-decoding, IDNA and the
  // IPv4 check.
  if (!input.empty() && input.front() == U'[') {
    // "[" alone fails here. "[]" hands an empty string to parse_ipv6, which fails because it gets
    // fewer than eight pieces.
    if (input.back() != U']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    std::string out;
    for (char32_t c : input) {
      if (is_forbidden_host(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // Percent escapes are decoded on the UTF-8 bytes, and the bytes are then decoded back to code
  // points, so "%C3%A9" becomes U+00E9 and malformed bytes become U+FFFD.
  const std::u32string domain = decode_utf8(percent_decode(encode_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Checked on the ASCII result, so forbidden characters produced by the mapping are caught as
  // well.
  for (char c : *ascii)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace bm::url::detail
