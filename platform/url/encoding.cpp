// Code point and percent-encoding helpers of the URL parser.
#include "platform/url/url_detail.hpp"

namespace bm::url::detail {

bool in_encode_set(char32_t c, EncodeSet set) {
  // Every code point outside printable ASCII 0x20 to 0x7E, DEL included, is in every set. The sets
  // differ only in which printable characters they add, and Component is Userinfo plus "$", "%",
  // "&", "+" and ",".
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
    case EncodeSet::Query: return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
    case EncodeSet::SpecialQuery: return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>' || c == U'\'';
    case EncodeSet::Path:
      return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>' || c == U'?' || c == U'^' || c == U'`' ||
             c == U'{' || c == U'}';
    case EncodeSet::Userinfo:
    case EncodeSet::Component: {
      if (in_encode_set(c, EncodeSet::Path)) return true;
      if (c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' || (c >= U'[' && c <= U'^') || c == U'|')
        return true;
      if (set == EncodeSet::Userinfo) return false;
      return (c >= U'$' && c <= U'&') || c == U'+' || c == U',';
    }
  }
  // Reached only for a value outside the listed enumerators, which then encodes everything.
  return true;
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    // A code point outside the set is printable ASCII, so the cast to char loses nothing.
    out.push_back(static_cast<char>(c));
    return;
  }
  // Each UTF-8 byte becomes "%XX" with upper-case hex, so U+00E9 becomes "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
}

}  // namespace bm::url::detail
