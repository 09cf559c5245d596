/*
 * Checks that base64 encoding round-trips, including empty and non-ASCII bytes, pads with "=", and
 * that the decoder refuses every malformed text listed.
 */
#include "platform/encoding/base64.hpp"

#include <gtest/gtest.h>

namespace bm::encoding {
namespace {

TEST(Base64, RoundTripAndStrictness) {
  for (std::string_view s : {"", "f", "fo", "foo", "foob\xff"}) EXPECT_EQ(*decode_base64(encode_base64(s)), s);
  EXPECT_EQ(encode_base64("fo"), "Zm8=");
  for (auto bad : {"Zm8", "Zm9=", "Zm8=\n", "Zm 8=", "Zm-_", "Zg==Zg==", "Z==="})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
}  // namespace bm::encoding
