#pragma once

// What the benchmarks share: a check that aborts, since a benchmark has no test framework to
// report to. Scratch folders and unlocked drives come from the testing libraries
// (base::testing::TempDir, core::testing::UnlockedDrive).

#include <cstdlib>
#include <expected>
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

}  // namespace tamblorix::bench
