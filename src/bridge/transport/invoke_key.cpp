/*
 * Draws the per-run invoke key: 16 system-random bytes, Z85-encoded, with the raw bytes zeroed
 * once encoded.
 */
#include "src/bridge/transport/invoke_key.hpp"

#include <array>
#include <cstdint>

#include "platform/encoding/z85.hpp"
#include "platform/random/random.hpp"

namespace bm::bridge {

Result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto s = random::fill_random(bytes); !s) return s.error();
  auto key = encoding::encode_z85(bytes);
  bytes.fill(0);
  return key;
}

}  // namespace bm::bridge
