/*
 * Tests the Z85 encoder and decoder on a known vector, on extreme bytes and on bad lengths and
 * characters, and checks that draw_invoke_key returns a fresh 20-character key from the
 * 85-character Z85 alphabet each time.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/encoding/z85.hpp"
#include "src/bridge/transport/invoke_key.hpp"

namespace bm {
namespace {

TEST(Z85, EncodesThePublishedVectorAndRoundTrips) {
  const std::vector<std::uint8_t> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  auto text = encoding::encode_z85(hello);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "HelloWorld");
  auto back = encoding::decode_z85(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, hello);

  // Four zero bytes and four 0xFF bytes pin both ends of the value range to a fixed text.
  const std::vector<std::uint8_t> extremes = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(*encoding::encode_z85(extremes), "00000%nSc0");
}

TEST(Z85, RefusesLengthsThatAreNotWholeGroups) {
  // Encoding takes only whole groups of four bytes, decoding only whole groups of five characters
  // from the alphabet, while empty input encodes.
  for (std::size_t n : {1u, 2u, 3u, 5u, 17u}) {
    std::vector<std::uint8_t> bytes(n, 7);
    EXPECT_FALSE(encoding::encode_z85(bytes).ok()) << n;
  }
  EXPECT_TRUE(encoding::encode_z85({}).ok());
  EXPECT_FALSE(encoding::decode_z85("abcd").ok());
  EXPECT_FALSE(encoding::decode_z85("abc\"e").ok());
  EXPECT_FALSE(encoding::decode_z85("%%%%%").ok());  // above 2^32 - 1
}

TEST(InvokeKey, IsTwentyAlphabetCharactersAndFreshEachTime) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto key = bridge::draw_invoke_key();
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(alphabet), std::string::npos) << *key;
    seen.insert(*key);
  }
  // Fifty draws with no repeats shows the key is drawn anew on each call.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace bm
