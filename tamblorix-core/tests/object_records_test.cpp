/*
 * Exercises the object rows of a catalogue: inserting, reading, listing, counting references,
 * changing states and tombstoning. A shared fixture creates one drive and hands out rows belonging
 * to it, and the tests read rows back to compare what was stored with what was expected. Two rules
 * run through the cases: a reference count stops at zero, and a tombstoned object keeps that state
 * whatever an upload reports later. The last test joins them, from releasing the final reference
 * to a late upload success.
 */
#include "tamblorix/core/object_records.hpp"

#include <gtest/gtest.h>

#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/store.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::LocalState;
using contracts::enums::ObjectType;
using contracts::enums::RemoteState;
using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using contracts::ids::ObjectId;

// Gives each test a drive, because an object row whose drive does not exist is refused by the
// foreign key.
class ObjectRecords : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
  }

  // Returns the row as it was written, so a test can compare against it later. The defaults
  // describe a live chunk with one reference and nothing uploaded.
  ObjectRow add_object(std::int64_t references = 1, RemoteState remote = RemoteState::kNotUploaded,
                       ObjectType type = ObjectType::kChunk) {
    ObjectRow row = testing::object_row(drive_, type);
    row.reference_count = references;
    row.remote_state = remote;
    EXPECT_TRUE(insert_object(db(), row));
    return row;
  }

  // Reads a row that must exist. The outer result tells whether the query worked and the inner
  // optional whether a row was found, so both are tested before the double dereference; otherwise
  // the test is marked failed and a default row comes back.
  ObjectRow object(const ObjectId& id) {
    auto row = get_object(db(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : ObjectRow{};
  }

  DriveId drive_;
};

TEST_F(ObjectRecords, RowsRoundTripAndListOldestFirst) {
  ObjectRow later = testing::object_row(drive_, ObjectType::kManifest);
  later.created_at = 300;
  later.ciphertext_hash = std::nullopt;
  later.last_verified_at = std::nullopt;
  later.last_accessed_at = std::nullopt;
  later.deleted_at = 301;
  later.local_state = LocalState::kEvicted;
  later.remote_state = RemoteState::kVerified;
  // The younger row goes in first, so a listing in insertion order would fail below. Its
  // deleted_at of 301 must not hide it from the listing either.
  ASSERT_TRUE(insert_object(db(), later));
  const ObjectRow earlier = add_object();

  EXPECT_EQ(object(later.id), later);
  auto listed = list_objects(db(), drive_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<ObjectRow>{earlier, later}));
  auto missing = get_object(db(), ObjectId::generate());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // Each row breaks one constraint, and the detail ends in SQLite's extended result code: 1555 for
  // the primary key, 2067 for a unique constraint, 787 for a foreign key.
  ObjectRow same_id = testing::object_row(drive_);
  same_id.id = earlier.id;
  ObjectRow same_identifier = testing::object_row(drive_);
  same_identifier.object_identifier = earlier.object_identifier;
  ObjectRow no_drive = testing::object_row(DriveId::generate());
  const struct {
    const ObjectRow& row;
    const char* detail;
  } refused[] = {{same_id, "db:sqlite:1555"},
                 {same_identifier, "db:sqlite:2067"},
                 {no_drive, "db:sqlite:787"}};
  for (const auto& c : refused) {
    auto inserted = insert_object(db(), c.row);
    ASSERT_FALSE(inserted) << c.detail;
    EXPECT_EQ(inserted.error().detail(), c.detail);
  }
  // The same identifier in another drive is fine.
  ObjectRow elsewhere = testing::object_row(add_drive().id);
  elsewhere.object_identifier = earlier.object_identifier;
  EXPECT_TRUE(insert_object(db(), elsewhere));
}

TEST_F(ObjectRecords, ReferenceCountsNeverGoBelowZero) {
  const ObjectRow row = add_object(0);
  // The steps build on one another from a count of 0: -1 stays at 0, two increments reach 2, -1
  // gives 1, and -5 stops at 0 instead of -4. Moving a step changes the values expected after it.
  const struct {
    std::int64_t delta;
    std::int64_t expected;
  } steps[] = {{-1, 0}, {+1, 1}, {+1, 2}, {-1, 1}, {-5, 0}};
  for (const auto& step : steps) {
    auto count = adjust_object_ref(db(), row.id, step.delta);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, step.expected);
    EXPECT_EQ(object(row.id).reference_count, step.expected);
  }
  const ObjectId unknown = ObjectId::generate();
  // With no row there is no count to return, so this is an error, unlike the column updates in the
  // next test.
  auto missing = adjust_object_ref(db(), unknown, +1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kObjectNotFound);
  EXPECT_EQ(missing.error().detail(), unknown.to_string());
}

TEST_F(ObjectRecords, ColumnUpdatesTouchOneColumnEach) {
  const ObjectRow row = add_object();
  ASSERT_TRUE(mark_object_verified(db(), row.id, 500));
  ASSERT_TRUE(touch_object_accessed(db(), row.id, 600));
  ASSERT_TRUE(set_object_local_state(db(), row.id, LocalState::kCorrupt));
  // Comparing whole rows, with just three fields changed, catches an update that also overwrites a
  // neighbouring column.
  ObjectRow expected = row;
  expected.last_verified_at = 500;
  expected.last_accessed_at = 600;
  expected.local_state = LocalState::kCorrupt;
  EXPECT_EQ(object(row.id), expected);

  // An update that matches no row still succeeds, so these results do not tell a caller whether
  // the object exists.
  const ObjectId unknown = ObjectId::generate();
  EXPECT_TRUE(mark_object_verified(db(), unknown, 1));
  EXPECT_TRUE(touch_object_accessed(db(), unknown, 1));
  EXPECT_TRUE(set_object_local_state(db(), unknown, LocalState::kPresent));
  EXPECT_TRUE(set_object_remote_state(db(), unknown, RemoteState::kUploaded));
  EXPECT_TRUE(tombstone_object_row(db(), unknown, 1));
}

TEST_F(ObjectRecords, TombstoningUnreferencedObjectsSparesRunningUploads) {
  // The reported and deleted fields differ for the uploading row: zero references make the call
  // return true, yet the state stays kUploading and deleted_at stays empty.
  const struct {
    const char* what;
    std::int64_t references;  // -1: no row at all
    RemoteState remote;
    bool reported;
    RemoteState after;
    bool deleted;
  } cases[] = {
      {"verified, unreferenced", 0, RemoteState::kVerified, true, RemoteState::kTombstoned, true},
      {"uploading, unreferenced", 0, RemoteState::kUploading, true, RemoteState::kUploading, false},
      {"still referenced", 2, RemoteState::kVerified, false, RemoteState::kVerified, false},
      {"unknown", -1, RemoteState::kVerified, false, RemoteState::kVerified, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ObjectId id =
        c.references < 0 ? ObjectId::generate() : add_object(c.references, c.remote).id;
    // The call takes no time argument, so the clock is read on both sides and deleted_at must lie
    // between the two readings, ends included.
    const std::int64_t before = now_unix();
    auto tombstoned = store::tombstone_unreferenced(db(), id);
    const std::int64_t after = now_unix();
    ASSERT_TRUE(tombstoned);
    EXPECT_EQ(*tombstoned, c.reported);
    if (c.references < 0) {
      auto none = get_object(db(), id);
      ASSERT_TRUE(none);
      EXPECT_FALSE(none->has_value());
      continue;
    }
    const ObjectRow row = object(id);
    EXPECT_EQ(row.remote_state, c.after);
    EXPECT_EQ(row.deleted_at.has_value(), c.deleted);
    if (row.deleted_at) {
      EXPECT_GE(*row.deleted_at, before);
      EXPECT_LE(*row.deleted_at, after);
    }
  }
}

TEST_F(ObjectRecords, ReleasedObjectsAreNeverMarkedUploadedOrVerified) {
  // Chunks and manifests become uploaded or verified only while they are referenced and not
  // tombstoned; a new reference alone does not revive a tombstone. Journal entries are marked even
  // at zero references, and the move to kTombstoned is accepted there too.
  const struct {
    const char* what;
    std::int64_t references;
    RemoteState before;
    ObjectType type;
    RemoteState target;
    RemoteState after;
  } cases[] = {
      {"live chunk uploaded", 1, RemoteState::kNotUploaded, ObjectType::kChunk,
       RemoteState::kUploaded, RemoteState::kUploaded},
      {"live manifest verified", 1, RemoteState::kUploaded, ObjectType::kManifest,
       RemoteState::kVerified, RemoteState::kVerified},
      {"tombstoned stays tombstoned on upload", 0, RemoteState::kTombstoned, ObjectType::kChunk,
       RemoteState::kUploaded, RemoteState::kTombstoned},
      {"tombstoned stays tombstoned on verification", 0, RemoteState::kTombstoned,
       ObjectType::kChunk, RemoteState::kVerified, RemoteState::kTombstoned},
      {"tombstoned but referenced again", 1, RemoteState::kTombstoned, ObjectType::kChunk,
       RemoteState::kUploaded, RemoteState::kTombstoned},
      {"unreferenced chunk not marked uploaded", 0, RemoteState::kUploading, ObjectType::kChunk,
       RemoteState::kUploaded, RemoteState::kUploading},
      {"unreferenced manifest not marked uploaded", 0, RemoteState::kNotUploaded,
       ObjectType::kManifest, RemoteState::kUploaded, RemoteState::kNotUploaded},
      {"uncounted object types are marked", 0, RemoteState::kNotUploaded, ObjectType::kJournalEntry,
       RemoteState::kUploaded, RemoteState::kUploaded},
      {"a finished remote delete tombstones", 0, RemoteState::kUploaded, ObjectType::kChunk,
       RemoteState::kTombstoned, RemoteState::kTombstoned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ObjectRow row = add_object(c.references, c.before, c.type);
    ASSERT_TRUE(set_object_remote_state(db(), row.id, c.target));
    EXPECT_EQ(object(row.id).remote_state, c.after);
  }
}

TEST_F(ObjectRecords, AnUploadFinishingAfterPermanentDeletionLeavesTheObjectTombstoned) {
  const ObjectRow chunk = add_object(1, RemoteState::kNotUploaded);
  // Permanent deletion releases the last reference while an upload is still queued.
  auto count = adjust_object_ref(db(), chunk.id, -1);
  ASSERT_TRUE(count);
  ASSERT_EQ(*count, 0);
  auto tombstoned = store::tombstone_unreferenced(db(), chunk.id);
  ASSERT_TRUE(tombstoned && *tombstoned);
  // The queued upload then runs and reports success.
  ASSERT_TRUE(set_object_remote_state(db(), chunk.id, RemoteState::kUploaded));
  // The late state write returned success without changing the row, so the outcome has to be read
  // from the row itself.
  const ObjectRow after = object(chunk.id);
  EXPECT_EQ(after.remote_state, RemoteState::kTombstoned);
  EXPECT_TRUE(after.deleted_at.has_value());
}

}  // namespace
}  // namespace tamblorix::core::db
