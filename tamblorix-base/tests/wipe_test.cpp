/*
 * Checks that wipe zeroes a whole 37-byte buffer and accepts a null pointer with length zero.
 */
#include "tamblorix/base/wipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tamblorix::base {
namespace {

TEST(Wipe, ZeroesEveryByteAndAcceptsEmpty) {
  std::array<std::uint8_t, 37> buffer{};
  // The array starts zeroed, so without this fill the check would pass even if wipe did nothing.
  buffer.fill(0xA5);
  wipe(buffer.data(), buffer.size());
  EXPECT_TRUE(std::ranges::all_of(buffer, [](std::uint8_t b) { return b == 0; }));
  wipe(nullptr, 0);
}

}  // namespace
}  // namespace tamblorix::base
