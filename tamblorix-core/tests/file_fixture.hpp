#pragma once

// An unlocked drive with an object store and a folder for plaintext files, for the import and
// export tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tamblorix/base/testing/fault_fs.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/store.hpp"
#include "tree_fixture.hpp"

namespace tamblorix::core::testing {

inline constexpr std::size_t kMiB4 = import::kChunkSize;

// Bytes that differ from chunk to chunk, so a swapped or reordered chunk shows.
inline std::string pattern(std::size_t size, std::uint32_t seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761U + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

class FileTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    std::filesystem::create_directories(dir_ / "files");
    store_.emplace(must(store::ObjectStore::open(dir_ / "objects", fs_), "opening the store"));
  }

  const store::ObjectStore& store() const { return *store_; }
  std::filesystem::path file(const std::string& name) const { return dir_ / "files" / name; }

  // Imports `contents` as a file named `name` under the root.
  core::import::ImportedFile import_text(const std::string& contents,
                                         const std::string& name = "a") {
    write_file(file(name + ".src"), contents);
    return must(
        core::import::import_file(db(), session(), store(), root_, file(name + ".src"), name),
        "importing a file");
  }

  std::size_t stored_count() const {
    return must(store().stored_objects(), "listing the store").size();
  }

  // The store's file system, for tests that fail or stop its steps.
  base::testing::FaultFs fs_;
  std::optional<store::ObjectStore> store_;
};

}  // namespace tamblorix::core::testing
