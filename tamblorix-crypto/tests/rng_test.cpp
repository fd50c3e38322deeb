/*
 * Draws random bytes as a buffer, a fixed-size array and a secret, expecting the requested size
 * and different values on repeated draws; a zero count gives an empty buffer.
 */
#include "tamblorix/crypto/rng.hpp"

#include <gtest/gtest.h>

namespace tamblorix::crypto::rng {
namespace {

TEST(Rng, DrawsTheRequestedCountAndFreshBytesEachTime) {
  EXPECT_TRUE(random_bytes(0).empty());
  const Bytes a = random_bytes(32);
  const Bytes b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);  // equal only with probability 2^-256
  EXPECT_NE(random_array<24>(), random_array<24>());
  const auto key = random_secret(32);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_FALSE(key == random_secret(32));
}

}  // namespace
}  // namespace tamblorix::crypto::rng
