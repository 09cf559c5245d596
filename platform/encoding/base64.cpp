/*
 * Decodes and encodes padded standard base64 through libsodium's original variant. Decoding checks
 * that the length is a multiple of four before calling libsodium, and it requires libsodium to
 * consume every character.
 */
#include "platform/encoding/base64.hpp"

#include <sodium.h>

namespace bm::encoding {

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("Invalid input length");
  // Four characters give at most three bytes, so 8 characters reserve 6; the resize to len then
  // drops what padding left unused.
  std::string out(text.size() / 4 * 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // libsodium refuses non-zero trailing bits and wrong padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // The offset is where libsodium stopped reading, or 0 when it reported no end.
    std::size_t at = end ? std::size_t(end - text.data()) : 0;
    return fail("Invalid symbol or padding at offset " + std::to_string(at));
  }
  out.resize(len);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace bm::encoding
