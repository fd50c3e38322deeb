#include "tamblorix/core/clock.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace tamblorix::core {
namespace {

TEST(Clock, ReadsWholeUnixSeconds) {
  // CLOCK_REALTIME, not time(): time() reads a coarser clock that can lag by a tick.
  const auto seconds = [] {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec);
  };
  const std::int64_t before = seconds();
  const std::int64_t now = now_unix();
  const std::int64_t after = seconds();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tamblorix::core
