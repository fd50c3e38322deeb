/*
 * Tests the switch of a file's current version against a catalogue database. The fixture builds a
 * drive, a root folder and one file with two versions, and leaves the newer, not uploaded one
 * current. Each test then asks make_version_current for the older, uploaded one: the first reads
 * back version flags and node, the second makes the database refuse the flag and checks the error.
 */
#include "tamblorix/core/version_restore.hpp"

#include <gtest/gtest.h>

#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::NodeType;
using contracts::enums::RemoteState;
using contracts::enums::SyncState;
using contracts::error::ErrorKind;
using contracts::ids::NodeId;
using contracts::ids::VersionId;

class VersionRestore : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
    const NodeRow root = testing::node_row(drive_, std::nullopt, NodeType::kFolder);
    ASSERT_TRUE(insert_node(db(), root));
    NodeRow file = testing::node_row(drive_, root.id, NodeType::kFile);
    ASSERT_TRUE(insert_node(db(), file));
    file_ = file.id;
    older_ = add_version(1, RemoteState::kUploaded);
    newer_ = add_version(2, RemoteState::kNotUploaded);
    // The flag on the version row and the node's current_version_id are separate records, so both
    // are set here to agree on newer_. Clearing first leaves newer_ as the file's one flagged
    // version.
    ASSERT_TRUE(clear_current_version_flags(db(), file_));
    sql("UPDATE file_versions SET is_current = 1 WHERE id = '" + newer_.to_string() + "'");
    ASSERT_TRUE(set_node_current_version(db(), file_, newer_, 100));
    ASSERT_TRUE(refresh_node_sync_state(db(), file_));
  }

  // A version of the file whose one chunk lies in an object in `remote` state.
  VersionId add_version(std::int64_t number, RemoteState remote) {
    // Each version gets an object of its own, so the two can differ in remote state.
    ObjectRow object = testing::object_row(drive_);
    object.remote_state = remote;
    EXPECT_TRUE(insert_object(db(), object));
    const VersionRow version = testing::version_row(file_, number);
    EXPECT_TRUE(insert_file_version(db(), version));
    // The sizes fit a sealed chunk: 4 plaintext bytes + 24 nonce + 16 tag = 44.
    EXPECT_TRUE(insert_file_chunk(db(), ChunkRow{.id = ChunkId::generate(),
                                                 .version_id = version.id,
                                                 .chunk_index = 0,
                                                 .plaintext_size = 4,
                                                 .ciphertext_size = 44,
                                                 .ciphertext_hash = Bytes(32, 5),
                                                 .object_id = object.id,
                                                 .created_at = 100}));
    return version.id;
  }

  bool is_current(const VersionId& id) {
    auto row = get_file_version(db(), id);
    EXPECT_TRUE(row && *row);
    // EXPECT_TRUE does not stop the test, so a failed query or an absent row must be ruled out
    // again before dereferencing.
    return row && *row && (*row)->is_current;
  }

  NodeRow file() {
    auto row = get_node(db(), file_);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : NodeRow{};
  }

  contracts::ids::DriveId drive_;
  NodeId file_;
  VersionId older_;
  VersionId newer_;
};

TEST_F(VersionRestore, TheVersionBecomesCurrentAndTheNodeIsJudgedByItsObjects) {
  ASSERT_EQ(file().sync_state, SyncState::kLocalOnly);

  ASSERT_TRUE(make_version_current(db(), file_, older_, 300));

  EXPECT_TRUE(is_current(older_));
  EXPECT_FALSE(is_current(newer_));
  EXPECT_EQ(file().current_version_id, older_);
  // SetUp stamped the node with 100, so 300 can only come from this call.
  EXPECT_EQ(file().updated_at, 300);
  EXPECT_EQ(file().sync_state, SyncState::kSynced);  // the older version's object is uploaded
}

TEST_F(VersionRestore, AFailedMarkIsInternalSetCurrent) {
  // Created after SetUp, which itself sets the flag to 1. The WHEN clause still lets flags be
  // cleared to 0.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF is_current ON file_versions WHEN NEW.is_current = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto made = make_version_current(db(), file_, older_, 300);

  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(made.error().detail(), "version:set_current");
}

}  // namespace
}  // namespace tamblorix::core::db
