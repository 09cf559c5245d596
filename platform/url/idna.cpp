// Domain to ASCII (UTS #46, non-transitional, CheckHyphens, UseSTD3ASCIIRules
// and VerifyDnsLength off, CheckBidi and CheckJoiners on).
//
// libidn2 does the mapping and the per-label validity checks, but it always
// applies the hyphen and DNS length rules, refuses empty labels, and checks
// ASCII input strictly. So the domain is split into labels here, ASCII labels
// are handled without it, and the hyphen rules are sidestepped by handing it
// the label with a placeholder letter in place of each hyphen.
#include <idn2.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/url/url_detail.hpp"

namespace bm::url::detail {
namespace {

bool is_label_separator(char32_t c) { return c == U'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

bool all_ascii(std::u32string_view s) {
  for (char32_t c : s)
    if (c >= 0x80) return false;
  return true;
}

bool starts_with_xn(std::u32string_view s) {
  return s.size() >= 4 && ascii_lower(s[0]) == U'x' && ascii_lower(s[1]) == U'n' && s[2] == U'-' && s[3] == U'-';
}

// Runs libidn2 on one label and returns the mapped, validated label as code
// points.
std::optional<std::u32string> idn2_map_label(const std::string& utf8, int& rc) {
  char* out = nullptr;
  rc = idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) return std::nullopt;
  std::unique_ptr<char, decltype(&idn2_free)> guard(out, &idn2_free);
  const std::string_view a(out);
  std::u32string u;
  if (a.size() >= 4 && a.substr(0, 4) == "xn--") {
    auto decoded = punycode_decode(decode_utf8(a.substr(4)));
    if (!decoded) return std::nullopt;
    u = std::move(*decoded);
  } else {
    u = decode_utf8(a);
  }
  // A mapping that yields a dot would split the label: newer UTS #46 data
  // disallows all such code points.
  for (char32_t c : u)
    if (c == U'.') return std::nullopt;
  return u;
}

struct Range {
  char32_t first, last;
};

// Valid under UTS #46 but refused by libidn2's IDNA2008 checks (symbols and
// punctuation mostly).
constexpr Range kGaps[] = {
#include "platform/url/idna_gaps.inc"
};

bool is_gap(char32_t c) {
  std::size_t lo = 0, hi = std::size(kGaps);
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (c < kGaps[mid].first) hi = mid;
    else if (c > kGaps[mid].last) lo = mid + 1;
    else return true;
  }
  return false;
}

bool contains(std::u32string_view s, char32_t c) {
  for (char32_t x : s)
    if (ascii_lower(x) == c) return true;
  return false;
}

bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// libidn2 refuses a label whose ASCII form passes 63 octets. Such a label is
// mapped in pieces cut between two ASCII letters or digits: those are
// non-joining starters of their own, so the cut leaves normalization, the
// joiner rules and the leading-mark rule as they were.
std::optional<std::u32string> map_long_label(std::u32string_view label) {
  constexpr std::size_t kPiece = 16;
  std::u32string out;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= label.size(); ++i) {
    const bool cut =
        i == label.size() || (i - start >= kPiece && is_ascii_alnum(label[i - 1]) && is_ascii_alnum(label[i]));
    if (!cut) continue;
    int rc = IDN2_OK;
    auto piece = idn2_map_label(encode_utf8(label.substr(start, i - start)), rc);
    if (!piece) return std::nullopt;
    out += *piece;
    start = i;
  }
  return out;
}

// Maps and validates one non-ASCII label without the hyphen rules and with
// the UTS #46 validity of the gap code points. libidn2 gets the label with a
// stand-in for each such code point: an ASCII letter for "-", a CJK
// ideograph for a gap code point (both valid starters that leave the other
// checks alone), and the originals are put back in order afterwards.
std::optional<std::u32string> map_label(std::u32string_view label) {
  char32_t hyphen_stand_in = 0;
  for (char32_t c : std::u32string_view(U"qzxjkvwy"))
    if (!contains(label, c)) {
      hyphen_stand_in = c;
      break;
    }
  char32_t gap_stand_in = 0;
  for (char32_t c : std::u32string_view(U"\u4E00\u4E8C\u4E09\u56DB"))
    if (!contains(label, c)) {
      gap_stand_in = c;
      break;
    }
  if (hyphen_stand_in == 0 || gap_stand_in == 0) return std::nullopt;

  std::u32string swapped(label);
  std::size_t hyphens = 0;
  std::u32string gaps;
  for (char32_t& c : swapped) {
    if (c == 0x1E9E) c = 0xDF;  // capital sharp s maps to sharp s since UTS #46 15.1
    if (c == U'-') {
      c = hyphen_stand_in;
      ++hyphens;
    } else if (is_gap(c)) {
      gaps.push_back(c);
      c = gap_stand_in;
    }
  }
  int rc = IDN2_OK;
  auto mapped = idn2_map_label(encode_utf8(swapped), rc);
  if (!mapped && (rc == IDN2_TOO_BIG_LABEL || rc == IDN2_PUNYCODE_BIG_OUTPUT)) mapped = map_long_label(swapped);
  if (!mapped) return std::nullopt;
  std::size_t hyphens_seen = 0, gaps_seen = 0;
  for (char32_t& c : *mapped) {
    if (c == hyphen_stand_in) {
      c = U'-';
      ++hyphens_seen;
    } else if (c == gap_stand_in) {
      if (gaps_seen == gaps.size()) return std::nullopt;
      c = gaps[gaps_seen++];
    }
  }
  // The mapping itself produced a stand-in: the originals cannot be told apart.
  if (hyphens_seen != hyphens || gaps_seen != gaps.size()) return std::nullopt;
  return mapped;
}

// Encodes a mapped label to its ASCII form.
std::optional<std::string> to_ascii_label(const std::u32string& u) {
  if (all_ascii(u)) return encode_utf8(u);
  auto encoded = punycode_encode(u);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// Checks an ASCII "xn--" label: it must decode to a non-ASCII label that
// maps to itself and passes validation.
bool valid_a_label(const std::u32string& lower) {
  auto decoded = punycode_decode(std::u32string_view(lower).substr(4));
  if (!decoded || decoded->empty() || all_ascii(*decoded)) return false;
  auto mapped = map_label(*decoded);
  return mapped && *mapped == *decoded;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
  if (all_ascii(domain)) {
    // ASCII input is only lower-cased, whatever its labels hold.
    std::string out;
    out.reserve(domain.size());
    for (char32_t c : domain) out.push_back(static_cast<char>(ascii_lower(c)));
    if (out.empty()) return std::nullopt;
    return out;
  }
  std::string out;
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && !is_label_separator(domain[i])) continue;
    const std::u32string_view label = domain.substr(start, i - start);
    start = i + 1;
    if (!first) out.push_back('.');
    first = false;
    if (label.empty()) continue;
    if (all_ascii(label)) {
      std::u32string lower(label);
      for (char32_t& c : lower) c = ascii_lower(c);
      if (starts_with_xn(lower) && !valid_a_label(lower)) return std::nullopt;
      out += encode_utf8(lower);
      continue;
    }
    if (starts_with_xn(label)) return std::nullopt;  // an A-label holds ASCII only
    auto mapped = map_label(label);
    if (!mapped) return std::nullopt;
    auto ascii = to_ascii_label(*mapped);
    if (!ascii) return std::nullopt;
    out += *ascii;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// ---- Punycode (RFC 3492) ----------------------------------------------------

namespace {
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72, kInitialN = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t numpoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numpoints;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }
}  // namespace

std::optional<std::u32string> punycode_decode(std::u32string_view in) {
  std::u32string out;
  std::size_t b = in.rfind(U'-');
  if (b == std::u32string_view::npos) b = 0;
  for (std::size_t j = 0; j < b; ++j) {
    if (in[j] >= 0x80) return std::nullopt;
    out.push_back(in[j]);
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (std::size_t pos = b > 0 ? b + 1 : 0; pos < in.size();) {
    const std::uint32_t oldi = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= in.size()) return std::nullopt;
      const char32_t c = in[pos++];
      std::uint32_t digit;
      if (c >= U'0' && c <= U'9') digit = c - U'0' + 26;
      else if (c >= U'a' && c <= U'z') digit = c - U'a';
      else if (c >= U'A' && c <= U'Z') digit = c - U'A';
      else return std::nullopt;
      if (digit > (0xFFFFFFFFu - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (digit < t) break;
      if (w > 0xFFFFFFFFu / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto len = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - oldi, len, oldi == 0);
    if (i / len > 0x10FFFF - n) return std::nullopt;
    n += i / len;
    i %= len;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, n);
    ++i;
  }
  return out;
}

std::optional<std::string> punycode_encode(std::u32string_view in) {
  std::string out;
  for (char32_t c : in)
    if (c < 0x80) out.push_back(static_cast<char>(c));
  const auto b = static_cast<std::uint32_t>(out.size());
  std::uint32_t h = b;
  if (b > 0) out.push_back('-');
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (h < in.size()) {
    std::uint32_t m = 0xFFFFFFFF;
    for (char32_t c : in)
      if (c >= n && c < m) m = c;
    if ((m - n) > (0xFFFFFFFFu - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : in) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encode_digit(q));
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace bm::url::detail
