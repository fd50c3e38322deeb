/*
 * Publishes staged files in a real temporary folder and checks what the disk holds afterwards.
 * Each test writes a body to a temporary file in the target's folder, has publish give it the
 * final name, then compares the result and the folder's listing. Both create-only modes must give
 * the same outcomes. The staged writes are still alive when the folder is listed, so leftovers
 * must be gone once publish returns, not when a StagedWrite is destroyed.
 */
#include "local_publish.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "local_tree.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::provider_api::local_folder {
namespace {

using base::testing::names_in;
using base::testing::read_file;

const PublishErrors kErrors{.sync = "sync failed", .finalize = "finalize failed"};

// Both ways of publishing a create-only write: the atomic rename, and the reservation that
// stands in where the file system refuses it.
class LocalPublish : public ::testing::TestWithParam<CreateOnly> {
 protected:
  // A staged write of `body` to "dir/object", or the test fails.
  StagedWrite stage(std::string_view body) {
    auto root = open_root(folder_.path());
    EXPECT_TRUE(root.has_value());
    // The test itself never creates "dir" in the fresh folder, so staging has to.
    auto staged = stage_write(*root, *validate_key_syntax("dir/object"));
    EXPECT_TRUE(staged.has_value()) << staged.error();
    EXPECT_TRUE(posix::write_all(
        staged->fd(), std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    return std::move(*staged);
  }

  base::testing::TempDir folder_{"tamblorix-local"};
};

TEST_P(LocalPublish, ConcurrentCreateOnlyWritesHaveOneWinner) {
  constexpr int kWriters = 12;
  std::vector<StagedWrite> staged;
  // All bodies are staged before the first thread starts, so the threads compete in publish alone.
  for (int i = 0; i < kWriters; ++i) staged.push_back(stage("writer-" + std::to_string(i)));
  std::vector<Result<void>> results(kWriters);
  {
    // A jthread joins when destroyed, so the end of this block waits for all writers before the
    // results are read. Each writer fills its own slot of a vector that no longer grows, which
    // needs no lock.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kWriters; ++i) {
      threads.emplace_back([&, i] {
        results[i] = publish(staged[i], "object", /*create_only=*/true, kErrors, GetParam());
      });
    }
  }
  int winner = -1;
  for (int i = 0; i < kWriters; ++i) {
    if (results[i]) {
      EXPECT_EQ(winner, -1) << "two winners";
      winner = i;
    } else {
      EXPECT_EQ(results[i].error(), ProviderError::conflict("object already exists"));
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_EQ(read_file(folder_ / "dir/object"), "writer-" + std::to_string(winner));
  EXPECT_EQ(names_in(folder_ / "dir"), std::set<std::string>{"object"});
}

TEST_P(LocalPublish, AFailedCreateOnlyRenameLeavesNothingAtTheKey) {
  StagedWrite staged = stage("bytes");
  // The temporary file vanishes before it is moved, so the rename fails: an empty reservation
  // must not stay behind as a zero-length object.
  std::filesystem::remove(folder_ / "dir" / staged.temp_name());
  auto result = publish(staged, "object", /*create_only=*/true, kErrors, GetParam());
  ASSERT_FALSE(result.has_value());
  // The failure carries the finalize text from kErrors and is no conflict, since no object holds
  // the key.
  EXPECT_EQ(result.error(), ProviderError::internal("finalize failed"));
  EXPECT_EQ(names_in(folder_ / "dir"), std::set<std::string>{});
}

TEST_P(LocalPublish, ReplacesOnlyWhenAsked) {
  StagedWrite first = stage("first");
  ASSERT_TRUE(publish(first, "object", /*create_only=*/true, kErrors, GetParam()));
  StagedWrite refused = stage("refused");
  EXPECT_EQ(publish(refused, "object", /*create_only=*/true, kErrors, GetParam()).error(),
            ProviderError::conflict("object already exists"));
  StagedWrite second = stage("second");
  // With create_only off the existing object gives way in either mode.
  ASSERT_TRUE(publish(second, "object", /*create_only=*/false, kErrors, GetParam()));
  EXPECT_EQ(read_file(folder_ / "dir/object"), "second");
  EXPECT_EQ(names_in(folder_ / "dir"), std::set<std::string>{"object"});
}

INSTANTIATE_TEST_SUITE_P(Modes, LocalPublish,
                         ::testing::Values(CreateOnly::kAtomicRename, CreateOnly::kReservation),
                         [](const auto& info) {
                           // Without these names gtest would number the two runs 0 and 1.
                           return info.param == CreateOnly::kAtomicRename ? "AtomicRename"
                                                                          : "Reservation";
                         });

}  // namespace
}  // namespace tamblorix::provider_api::local_folder
