/*
 * Draws 16 random bytes from the system source, encodes them as Z85 text for the key, and zeroes
 * the raw bytes afterwards. The or_exit form prints the failure to stderr and ends the process
 * with status 101 instead of returning an error.
 */
#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/encoding/z85.hpp"
#include "platform/random/random.hpp"

namespace bm::random {

Result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto s = fill_random(bytes); !s) return s.error();
  auto key = encoding::encode_z85(bytes);
  bytes.fill(0);
  return key;
}

std::string draw_invoke_key_or_exit() {
  auto key = draw_invoke_key();
  if (!key) {
    std::fprintf(stderr, "failed to draw the invoke key: %s\n", key.message().c_str());
    std::exit(101);
  }
  return std::move(key).value();
}

}  // namespace bm::random
