// UTF-8 and percent-encoded text: one decoder for the whole program, so every
// module replaces malformed bytes the same way (the Encoding Standard's UTF-8
// decode: each maximal invalid subpart becomes one U+FFFD).
#pragma once

#include <string>
#include <string_view>

namespace bm::text {

void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view in);
std::u32string decode_utf8(std::string_view in);

bool is_valid_utf8(std::string_view in);
// The length of the well-formed sequence that starts at `at` (< in.size()),
// or 0 when none does.
std::size_t utf8_sequence_length(std::string_view in, std::size_t at);
// `in` with every maximal invalid subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view in);
// The same for text the caller gives up: valid text is handed back as it is.
std::string to_valid_utf8(std::string&& in);

// The value of a hexadecimal digit, or -1.
int hex_digit(char c);

// Replaces each "%" followed by two hex digits with that byte; everything
// else is kept as it is.
std::string percent_decode(std::string_view in);

}  // namespace bm::text
