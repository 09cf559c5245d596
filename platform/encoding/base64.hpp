// Standard base64 (RFC 4648 section 4): padding required and canonical, no
// line breaks or blanks.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace bm::encoding {

// The error names the first fault.
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace bm::encoding
