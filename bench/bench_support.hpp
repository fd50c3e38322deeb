#pragma once

// What the benchmarks share: a scratch folder, a check that aborts (a benchmark has no test
// framework to report to), and an unlocked drive session made from fresh random keys.

#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::bench {

inline std::filesystem::path make_temp_dir() {
  std::string pattern = std::filesystem::temp_directory_path() / "tamblorix-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

template <class T, class E>
T check(std::expected<T, E>&& result) {
  if (!result) std::abort();
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

inline core::lifecycle::DriveSession random_session(const contracts::ids::DriveId& drive) {
  auto master = crypto::rng::random_secret(32);
  const auto pairs = check(crypto::hierarchy::new_domain_keys(master, drive.to_string()));
  return core::lifecycle::DriveSession(
      check(crypto::hierarchy::DriveKeyring::unlock(std::move(master), drive.to_string(), pairs)),
      drive, 0);
}

}  // namespace tamblorix::bench
