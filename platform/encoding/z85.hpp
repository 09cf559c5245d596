// Z85: the ZeroMQ text encoding of binary data, 5 printable characters for
// every 4 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace bm::encoding {

// Fails when the length is not a multiple of 4.
Result<std::string> encode_z85(std::span<const std::uint8_t> bytes);
// Fails when the length is not a multiple of 5 or a character or group is out
// of range.
Result<std::vector<std::uint8_t>> decode_z85(std::string_view text);

}  // namespace bm::encoding
