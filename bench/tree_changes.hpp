#pragma once

// Journalled changes on one device of a shared drive, for the benchmarks of syncing them to
// another device.

#include <cstddef>
#include <string>
#include <vector>

#include "tamblorix/sync/testing/shared_drive.hpp"

namespace tamblorix::bench {

// `count` changes on `device`: half folder creates (under 50 top folders), a quarter renames, a
// quarter moves of those folders from one top folder to another.
inline void change_tree(sync::testing::Device& device, std::size_t count) {
  using sync::testing::NodeId;
  std::vector<NodeId> tops;
  for (int i = 0; i < 50; ++i) {
    tops.push_back(device.create_folder(device.root(), "top" + std::to_string(i)));
  }
  std::vector<NodeId> made;
  std::size_t done = tops.size();
  for (std::size_t i = 0; done < count / 2; ++i, ++done) {
    made.push_back(device.create_folder(tops[i % tops.size()], "f" + std::to_string(i)));
  }
  for (std::size_t i = 0; done < count * 3 / 4; ++i, ++done) {
    device.rename(made[i % made.size()], "r" + std::to_string(i));
  }
  for (std::size_t i = 0; done < count; ++i, ++done) {
    device.move(made[i % made.size()], tops[(i + 1) % tops.size()]);
  }
}

}  // namespace tamblorix::bench
