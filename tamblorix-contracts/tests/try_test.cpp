#include "tamblorix/contracts/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tamblorix/contracts/error.hpp"

namespace tamblorix {
namespace {

using contracts::error::DriveError;

// A lower component's error, as a crypto or parser error would be.
struct LowerError {
  int code;
};

DriveError describe(LowerError e) {
  return DriveError::internal("lower:" + std::to_string(e.code));
}

TEST(MapError, ConvertsTheErrorWithAFunction) {
  int calls = 0;
  const auto count = [&](LowerError e) {
    ++calls;
    return describe(e);
  };
  const auto failed =
      map_error(std::expected<int, LowerError>(std::unexpected(LowerError{7})), count);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), DriveError::internal("lower:7"));
  // On success the value passes through and the function is never called.
  const auto kept = map_error(std::expected<int, LowerError>(42), count);
  EXPECT_EQ(kept, 42);
  EXPECT_EQ(calls, 1);
  // A plain function works as well as a lambda.
  EXPECT_EQ(
      map_error(std::expected<int, LowerError>(std::unexpected(LowerError{3})), describe).error(),
      DriveError::internal("lower:3"));
}

TEST(MapError, ReplacesTheErrorWithAValue) {
  const auto replacement = DriveError::drive_corrupt("node:key_unwrap");
  const auto failed =
      map_error(std::expected<int, LowerError>(std::unexpected(LowerError{1})), replacement);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), replacement);
  EXPECT_EQ(map_error(std::expected<int, LowerError>(5), replacement), 5);
}

TEST(MapError, MovesMoveOnlyValuesAndHandlesVoid) {
  auto moved = map_error(std::expected<std::unique_ptr<int>, LowerError>(std::make_unique<int>(9)),
                         DriveError::internal("x"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(**moved, 9);

  EXPECT_TRUE(map_error(std::expected<void, LowerError>(), describe).has_value());
  EXPECT_EQ(map_error(std::expected<void, LowerError>(std::unexpected(LowerError{2})),
                      DriveError::invalid_input("void"))
                .error(),
            DriveError::invalid_input("void"));
}

// The crossing as the callers write it: the lower error stops here and the caller's own error
// goes on up through TRY.
std::expected<int, DriveError> doubled(std::expected<int, LowerError> lower) {
  const int value = TRY(map_error(std::move(lower), DriveError::internal("step")));
  return value * 2;
}

TEST(MapError, ReadsStraightDownUnderTry) {
  EXPECT_EQ(doubled(21), 42);
  EXPECT_EQ(doubled(std::unexpected(LowerError{4})).error(), DriveError::internal("step"));
}

}  // namespace
}  // namespace tamblorix
