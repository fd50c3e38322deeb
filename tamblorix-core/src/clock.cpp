#include "tamblorix/core/clock.hpp"

#include <chrono>

namespace tamblorix::core {

std::int64_t now_unix() {
  // floor, not a cast: a cast truncates toward zero, which is one second late before 1970.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return static_cast<std::int64_t>(now.time_since_epoch().count());
}

}  // namespace tamblorix::core
