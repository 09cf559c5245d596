// Z85 (ZeroMQ RFC 32): 4 bytes to 5 printable characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bm::z85 {

// `size` must be a multiple of 4; otherwise none.
std::optional<std::string> encode(const std::uint8_t* data, std::size_t size);
// Length must be a multiple of 5 and every character of the alphabet; otherwise none.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace bm::z85
