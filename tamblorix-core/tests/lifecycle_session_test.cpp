/*
 * Exercises the session of an unlocked drive by itself, with random keys from random_session and
 * no catalogue. The session owns the key ring and carries the drive id and the unlock time; the
 * key ring's binding must equal the id's text form, even when the id was parsed from upper case
 * with braces. Ownership can move but not be copied, and the last test checks that ending the
 * session zeroes the key bytes it held.
 */
#include "tamblorix/core/lifecycle_session.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "test_support.hpp"

namespace tamblorix::core::lifecycle {
namespace {

using contracts::ids::DriveId;
using testing::random_session;
using testing::tail_is_zero;

TEST(DriveSession, BindingIsTheHyphenatedLowercaseDriveId) {
  const DriveId id = DriveId::parse("{6F1C2A4E-8D3B-4F7A-9E21-5B0C7D9A1E34}").value();
  const DriveSession session = random_session(id, 1'234);
  EXPECT_EQ(session.binding(), "6f1c2a4e-8d3b-4f7a-9e21-5b0c7d9a1e34");
  EXPECT_EQ(session.binding(), id.to_string());
  EXPECT_EQ(session.binding().size(), 36u);
  EXPECT_EQ(session.binding(), session.keyring().drive_id());
  EXPECT_EQ(session.drive_id(), id);
  EXPECT_EQ(session.unlocked_at(), 1'234);
}

TEST(DriveSession, MovesWholeAndNeverCopies) {
  static_assert(!std::is_copy_constructible_v<DriveSession>);
  static_assert(!std::is_copy_assignable_v<DriveSession>);
  static_assert(std::is_nothrow_move_constructible_v<DriveSession>);
  const DriveId id = DriveId::generate();
  DriveSession first = random_session(id);
  const auto made = first.keyring().new_node_key("2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d").value();
  DriveSession moved = std::move(first);
  // The keys travel with the session: what was wrapped before the move opens after it.
  EXPECT_TRUE(moved.keyring()
                  .unwrap_node_key("2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d", made.wrapped)
                  .value() == made.key);
  EXPECT_EQ(moved.drive_id(), id);
}

TEST(DriveSession, DroppingItWipesEveryKey) {
  auto session = std::make_optional(random_session(DriveId::generate()));
  // Raw addresses are gathered while the session is alive, since the key ring cannot be asked for
  // them once it is gone.
  std::vector<const std::uint8_t*> keys = {session->keyring().master_key().data()};
  for (const auto domain : crypto::hierarchy::kDomains) {
    keys.push_back(session->keyring().domain(domain).value().get().data());
  }
  for (const std::uint8_t* key : keys) ASSERT_FALSE(tail_is_zero(key));  // random, 2^-128
  session.reset();                                                       // dropped without a lock
  // Nine slots hold the master key and eight domain keys; another entry in kDomains needs a larger
  // array. The results are all collected before the first EXPECT_TRUE, so gtest's own work cannot
  // disturb the bytes being read.
  std::array<bool, 9> wiped{};
  for (std::size_t i = 0; i < keys.size(); ++i) wiped[i] = tail_is_zero(keys[i]);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(wiped[i]) << "key " << i;
}

}  // namespace
}  // namespace tamblorix::core::lifecycle
