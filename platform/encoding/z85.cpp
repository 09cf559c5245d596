#include "platform/encoding/z85.hpp"

#include <array>

namespace bm::z85 {
namespace {
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int, 256> make_index() {
  std::array<int, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kIndex = make_index();
}  // namespace

std::optional<std::string> encode(const std::uint8_t* data, std::size_t size) {
  if (size % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(size / 4 * 5);
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t v = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                      (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char chunk[5];
    for (int k = 4; k >= 0; --k) {
      chunk[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(chunk, 5);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      int d = kIndex[static_cast<unsigned char>(text[i + k])];
      if (d < 0) return std::nullopt;
      v = v * 85 + static_cast<std::uint64_t>(d);
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

}  // namespace bm::z85
