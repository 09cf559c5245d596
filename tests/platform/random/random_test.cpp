// The system's random source fills the whole buffer, freshly every time.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/random/random.hpp"

namespace bm {
namespace {

TEST(Random, FillsEveryByteAndNeverRepeats) {
  std::array<std::uint8_t, 16> a{}, b{};
  ASSERT_TRUE(random::fill_random(a).ok());
  ASSERT_TRUE(random::fill_random(b).ok());
  EXPECT_NE(a, b);
  // A large buffer is filled to its end, not only its first chunk.
  std::vector<std::uint8_t> big(1 << 20, 0);
  ASSERT_TRUE(random::fill_random(big).ok());
  int zero_tail = 0;
  for (std::size_t i = big.size() - 64; i < big.size(); ++i) zero_tail += big[i] == 0;
  EXPECT_LT(zero_tail, 16);
  EXPECT_TRUE(random::fill_random({}).ok());
}

}  // namespace
}  // namespace bm
