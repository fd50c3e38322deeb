#pragma once

// The drive core's one clock: every time it stores is read here.

#include <cstdint>

namespace tamblorix::core {

// Current UTC time in whole seconds since 1970-01-01T00:00:00Z, truncated toward negative
// infinity, from the system's real-time clock (not a monotonic one: the value is stored).
[[nodiscard]] std::int64_t now_unix();

}  // namespace tamblorix::core
