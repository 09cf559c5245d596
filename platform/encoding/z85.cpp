/*
 * Converts between bytes and Z85 text. Each 4-byte group is read big-endian and becomes five
 * base-85 digits from the alphabet, most significant first. Decoding reverses this through a
 * lookup table built at compile time.
 */
#include "platform/encoding/z85.hpp"

#include <array>

namespace bm::encoding {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);

// Maps each byte value to its digit, or to -1 when the character is outside the alphabet, so the
// decoder rejects a character with one lookup.
constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();

}  // namespace

Result<std::string> encode_z85(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return fail("z85 input length must be a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Fills the group from its last digit backwards. For example, v = 86 is 1*85 + 1, which gives
    // "00011".
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode_z85(std::string_view text) {
  if (text.size() % 5 != 0) return fail("z85 text length must be a multiple of 5");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five base-85 digits reach 85^5 - 1, which is above 2^32 - 1, so the value is built in 64
    // bits and its range is checked after the group.
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      int d = kReverse[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return fail("invalid z85 character");
      v = v * 85 + static_cast<std::uint64_t>(d);
    }
    if (v > 0xFFFFFFFFu) return fail("z85 group out of range");
    // Writes the group's four bytes most significant first, the order the encoder read them in.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

}  // namespace bm::encoding
