// Internal pieces of the URL parser shared by its translation units: code
// point handling, percent-encoding and the host parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/utf8.hpp"

namespace bm::url::detail {

enum class EncodeSet : std::uint8_t { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

using text::append_utf8;
using text::decode_utf8;
using text::encode_utf8;
using text::percent_decode;

bool in_encode_set(char32_t c, EncodeSet set);
// Appends `c` UTF-8 encoded, each byte percent-encoded when `c` is in `set`.
void append_encoded(std::string& out, char32_t c, EncodeSet set);

inline bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= U'a' && (c | 0x20) <= U'z'; }
inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || ((c | 0x20) >= U'a' && (c | 0x20) <= U'f'); }
inline char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 0x20 : c; }

// The host parser. Returns the serialized host (IPv6 in brackets) or nullopt
// on failure.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);
// Domain to ASCII with beStrict false.
std::optional<std::string> domain_to_ascii(std::u32string_view domain);

// RFC 3492 Punycode over code points; nullopt on bad input or overflow.
std::optional<std::u32string> punycode_decode(std::u32string_view in);
std::optional<std::string> punycode_encode(std::u32string_view in);

}  // namespace bm::url::detail
