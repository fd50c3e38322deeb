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
#include <vector>

#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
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
// One memory line of /proc/self/status ("VmHWM:", "VmRSS:"), in MiB.
inline double memory_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}
inline double peak_memory_mib() { return memory_mib("VmHWM:"); }

// Adds folders below `top`, ten per folder, level by level, until `count` nodes have been
// counted from `counted` on; returns the new count. Call inside a transaction.
inline std::size_t fill_tree(core::testing::UnlockedDrive& drive, const contracts::ids::NodeId& top,
                             std::size_t counted, std::size_t count) {
  std::vector<contracts::ids::NodeId> level{top};
  while (counted < count && !level.empty()) {
    std::vector<contracts::ids::NodeId> next;
    for (const auto& parent : level) {
      for (int i = 0; i < 10 && counted < count; ++i, ++counted) {
        next.push_back(drive.add_node(parent, contracts::enums::NodeType::kFolder, "n"));
      }
    }
    level = std::move(next);
  }
  return counted;
}

}  // namespace tamblorix::bench
