#pragma once

// What the benchmarks share: a check that aborts, since a benchmark has no test framework to
// report to. Scratch folders and unlocked drives come from the testing libraries
// (base::testing::TempDir, core::testing::UnlockedDrive).

#include <cstdlib>
#include <expected>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>

#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::bench {

template <class T, class E>
T check(std::expected<T, E>&& result) {
  if (!result) std::abort();
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Peak resident memory since the last reset, in MiB; the reset makes each benchmark's figure
// its own.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
inline double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace tamblorix::bench
