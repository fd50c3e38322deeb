#include "tamblorix/base/secret.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace tamblorix::base {
namespace {

SecretBytes of(std::initializer_list<std::uint8_t> bytes) {
  const std::vector<std::uint8_t> v(bytes);
  return SecretBytes::copy_of(v);
}

TEST(Secret, EqualityComparesLengthThenEveryByte) {
  EXPECT_TRUE(SecretBytes(0) == SecretBytes(0));
  EXPECT_FALSE(SecretBytes(32) == SecretBytes(31));
  EXPECT_TRUE(SecretBytes(32) == SecretBytes(32));
  EXPECT_TRUE(of({1, 2, 3}) == of({1, 2, 3}));
  EXPECT_FALSE(of({1, 2, 3}) == of({1, 2, 4}));  // differs in the last byte only
  EXPECT_FALSE(of({0, 2, 3}) == of({1, 2, 3}));  // differs in the first byte only
  EXPECT_FALSE(of({1, 2}) == of({1, 2, 0}));     // a prefix is not equal
}

TEST(Secret, IsMoveOnlyAndMovingEmptiesTheSource) {
  static_assert(!std::is_copy_constructible_v<SecretBytes>);
  static_assert(!std::is_copy_assignable_v<SecretBytes>);
  static_assert(std::is_nothrow_move_constructible_v<SecretBytes>);
  SecretBytes a = of({9, 8, 7});
  SecretBytes b = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  EXPECT_TRUE(b == of({9, 8, 7}));
  b = of({1});
  EXPECT_TRUE(b == of({1}));
}

TEST(Secret, GrowthAcrossReallocationsKeepsTheContents) {
  SecretBytes s;
  std::vector<std::uint8_t> expected;
  for (int round = 0; round < 10; ++round) {
    const std::vector<std::uint8_t> chunk(37, static_cast<std::uint8_t>(round));
    s.append(chunk);
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_TRUE(s == SecretBytes::copy_of(expected));
  s.resize(3);
  EXPECT_EQ(s.size(), 3u);
  s.clear();
  EXPECT_TRUE(s.empty());
}

}  // namespace
}  // namespace tamblorix::base
