// UTF-16 text, as Windows' wide-character calls take and give it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bm::text {

// Malformed UTF-8 becomes U+FFFD first, as everywhere in the program.
std::u16string utf8_to_utf16(std::string_view in);
// Each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view in);
// None when `in` holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_exact(std::u16string_view in);

}  // namespace bm::text
