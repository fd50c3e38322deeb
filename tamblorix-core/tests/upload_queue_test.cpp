/*
 * Checks how imported files become upload transfers and how finished uploads become a file's sync
 * state. Files go through the real import, so nodes, versions, chunk objects and manifests are in
 * place, while no bytes are sent: completion is played by calling tx_complete_upload on an open
 * row. A sweep queues what the target provider still lacks, completing the last object of a
 * version makes its file synced, and a sweep for another provider undoes both. Steps must run in
 * that order, since complete() needs an upload that a sweep has queued.
 */
#include "tamblorix/core/upload_queue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/core/transfer_outcome.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "test_support.hpp"

namespace tamblorix::core::transfers {
namespace {

using contracts::enums::RemoteState;
using contracts::enums::SyncState;
using contracts::enums::TransferStatus;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::ProviderId;
using contracts::ids::TransferId;
using contracts::ids::VersionId;
using testing::UnlockedDrive;

// Real imports into an unlocked drive with two provider rows, and the queue they lead to.
class UploadQueue : public ::testing::Test {
 protected:
  // Both providers exist from the start, so a test switches the target simply by sweeping for the
  // other one.
  void SetUp() override {
    for (const ProviderId& id : {a_, b_}) {
      ASSERT_TRUE(db::insert_provider(
          drive_.db(), {.id = id, .drive_id = drive_.id(), .created_at = 1, .updated_at = 1}));
    }
  }

  import::ImportedFile import_file(const std::string& name, std::size_t size) {
    // The source file lies in the drive's own folder and goes away with it. Its name must
    // therefore not clash with what the drive keeps there, such as drive.sqlite3 or objects.
    const auto path = drive_.dir() / name;
    // Files of equal size have identical content. The counts in the tests rely on such files still
    // getting objects of their own.
    testing::write_file(path, std::string(size, 'x'));
    auto imported =
        import::import_file(drive_.db(), drive_.session(), drive_.store(), drive_.root(), path, name);
    EXPECT_TRUE(imported) << imported.error().detail();
    return imported ? *imported : import::ImportedFile{};
  }

  // The open uploads: object, provider, status.
  std::vector<TransferRow> uploads() {
    // list_active is not limited to uploads; the result holds nothing else because these tests
    // queue no downloads.
    auto rows = list_active(drive_.db(), drive_.id());
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<TransferRow>{};
  }

  // The objects of the node's current version: its chunks in order, then its manifest.
  std::vector<ObjectId> objects_of(const import::ImportedFile& file) {
    std::vector<ObjectId> out;
    const auto chunks = db::chunks_for_version(drive_.db(), file.version_id).value();
    for (const auto& chunk : chunks) out.push_back(chunk.object_id);
    // The manifest goes last because tests pick objects by position. For an empty file it is the
    // only entry, so front() is a chunk only when the file has content.
    out.push_back(*db::get_file_version(drive_.db(), file.version_id).value()->manifest_object_id);
    return out;
  }

  SyncState sync_state(const NodeId& node) {
    return db::get_node(drive_.db(), node).value()->sync_state;
  }
  RemoteState remote_state(const ObjectId& object) {
    return db::get_object(drive_.db(), object).value()->remote_state;
  }

  // Sweeping for a provider also makes it the drive's upload target. The result tells whether that
  // replaced another target and how many uploads were newly queued, not counting open ones that
  // merely moved across.
  UploadSweep sweep(const ProviderId& provider) {
    auto swept = tx_queue_missing_uploads(drive_.db(), drive_.id(), provider);
    EXPECT_TRUE(swept) << swept.error().detail();
    return swept ? *swept : UploadSweep{};
  }

  // Completes the open upload of `object` as the transfer pass does.
  void complete(const ObjectId& object) {
    for (const TransferRow& row : uploads()) {
      if (row.object_id == object) {
        // A failing ASSERT leaves only this helper; the test body carries on after it.
        ASSERT_TRUE(tx_complete_upload(drive_.db(), drive_.id(), row, 500));
        return;
      }
    }
    // Getting here means that nothing matched. Recording a failure keeps a test with a missing
    // sweep from passing unnoticed.
    ADD_FAILURE() << "no open upload of " << object.to_string();
  }

  // Random keys are enough here, as no test unlocks the drive again. GoogleTest builds a new
  // fixture for each test, so none sees rows left by another.
  UnlockedDrive drive_{UnlockedDrive::Keys::kRandom};
  const ProviderId a_ = ProviderId::generate();
  const ProviderId b_ = ProviderId::generate();
};

TEST_F(UploadQueue, EveryObjectOfACurrentVersionGetsOneOpenUploadHoweverOftenItIsAsked) {
  const auto first = import_file("first", 10);
  const auto second = import_file("second", 0);  // a manifest and no chunk

  // Ten bytes make one chunk and a manifest, the empty file only a manifest: 2 + 1 = 3. Those rows
  // are then open, so sweeping again adds nothing.
  EXPECT_EQ(sweep(a_).queued, 3u);
  EXPECT_EQ(sweep(a_).queued, 0u);
  EXPECT_EQ(sweep(a_).target_changed, false);

  std::vector<ObjectId> queued;
  for (const TransferRow& row : uploads()) {
    EXPECT_EQ(row.provider_id, a_);
    EXPECT_EQ(row.status, TransferStatus::kQueued);
    EXPECT_EQ(row.priority, kUploadPriority);
    // Progress is measured in encrypted bytes, as those are what gets moved, not in the size of
    // the imported file.
    EXPECT_EQ(row.bytes_total, db::get_object(drive_.db(), *row.object_id).value()->encrypted_size);
    queued.push_back(*row.object_id);
  }
  std::vector<ObjectId> expected = objects_of(first);
  for (const ObjectId& id : objects_of(second)) expected.push_back(id);
  EXPECT_EQ(queued, expected);  // chunks before their manifest, files in import order
}

TEST_F(UploadQueue, EachOpenUploadKnowsWhichPartOfItsFileItMoves) {
  // One byte over the chunk size gives two chunks, and with the manifest three objects.
  const auto file = import_file("two chunks", import::kChunkSize + 1);
  sweep(a_);
  const auto objects = objects_of(file);
  std::map<ObjectId, TransferPart> by_object;
  const auto parts = active_parts(drive_.db(), drive_.id()).value();
  for (const TransferRow& row : uploads()) {
    // A part carries its transfer's id but not the object's, so it is matched to its row first and
    // can then be looked up by object.
    for (const TransferPart& part : parts) {
      if (part.id == row.id) by_object[*row.object_id] = part;
    }
  }
  // This has to come before the lookups below, because operator[] on a map would quietly insert a
  // default part for a missing object.
  ASSERT_EQ(by_object.size(), 3u);
  // The id is copied from the part itself, so the comparison is really about the other fields. The
  // count covers chunks only: 2, although three objects are uploaded.
  EXPECT_EQ(by_object[objects[0]], (TransferPart{.id = by_object[objects[0]].id, .index = 0, .count = 2}));
  EXPECT_EQ(by_object[objects[1]], (TransferPart{.id = by_object[objects[1]].id, .index = 1, .count = 2}));
  EXPECT_TRUE(by_object[objects[2]].manifest);
  // A closed transfer is no longer listed.
  ASSERT_TRUE(tx_complete_upload(drive_.db(), drive_.id(), uploads().front(), 10));
  EXPECT_EQ(active_parts(drive_.db(), drive_.id()).value().size(), 2u);
}

TEST_F(UploadQueue, QueueingAVersionInsideATransactionTakesOnlyItsObjects) {
  const auto first = import_file("first", 10);
  const auto second = import_file("second", 10);
  {
    // Queueing runs inside the caller's transaction, so its rows are kept or dropped together with
    // whatever else that transaction writes.
    auto tx = db::Transaction::begin(drive_.db());
    ASSERT_TRUE(tx);
    EXPECT_EQ(queue_version_uploads(drive_.db(), drive_.id(), second.version_id, a_).value(), 2u);
    // The rows of the first call are not committed yet, but the same connection already sees them,
    // so nothing is queued twice.
    EXPECT_EQ(queue_version_uploads(drive_.db(), drive_.id(), second.version_id, a_).value(), 0u);
    ASSERT_TRUE(tx->commit());
  }
  std::vector<ObjectId> queued;
  for (const TransferRow& row : uploads()) queued.push_back(*row.object_id);
  EXPECT_EQ(queued, objects_of(second));
  // The sweep adds the first file's, and nothing twice.
  EXPECT_EQ(sweep(a_).queued, objects_of(first).size());
}

TEST_F(UploadQueue, WhatCannotOrNeedNotGoIsNotQueued) {
  struct Case {
    std::string name;
    // Both ids are bound for each case, so a statement mentions both parameters even though it
    // needs only one of them.
    std::string change;  // SQL run with ?1 the file's chunk object and ?2 its node
    bool queued;
  };
  const std::vector<Case> cases{
      {"uploaded", "UPDATE objects SET remote_state = 'uploaded' WHERE id = ?1 AND ?2 <> ''", false},
      {"verified", "UPDATE objects SET remote_state = 'verified' WHERE id = ?1 AND ?2 <> ''", false},
      {"released", "UPDATE objects SET remote_state = 'tombstoned' WHERE id = ?1 AND ?2 <> ''",
       false},
      {"missing remotely",
       "UPDATE objects SET remote_state = 'missing_remote' WHERE id = ?1 AND ?2 <> ''", true},
      {"not held here", "UPDATE objects SET local_state = 'missing' WHERE id = ?1 AND ?2 <> ''",
       false},
      {"in the trash", "UPDATE nodes SET trashed_at = 5 WHERE id = ?2 AND ?1 <> ''", true},
      {"deleted", "UPDATE nodes SET deleted_at = 5 WHERE id = ?2 AND ?1 <> ''", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = import_file(c.name, 10);
    const ObjectId chunk = objects_of(file).front();
    // Without this check an UPDATE that matched no row would leave the chunk as imported, and the
    // cases that expect it to be queued would pass without testing anything.
    ASSERT_EQ(drive_.db().execute(c.change, chunk, file.node_id).value_or(0), 1u);
    sweep(a_);
    // The cases share one drive, and uploads queued by earlier ones are still open. Looking for
    // this very chunk keeps them apart, which a count would not.
    bool found = false;
    for (const TransferRow& row : uploads()) found = found || row.object_id == chunk;
    EXPECT_EQ(found, c.queued);
  }
}

TEST_F(UploadQueue, AFailedOrCancelledUploadToTheTargetWaitsForTheUser) {
  import_file("file", 10);
  sweep(a_);
  const auto rows = uploads();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(tx_mark_failed(drive_.db(), rows[0].id, "permission_denied", 1, 50));
  ASSERT_TRUE(tx_cancel(drive_.db(), rows[1].id, 50));
  // A sweep respects closed rows to the current target, unlike enqueue(), which starts a new
  // transfer after a failed or cancelled one. Otherwise each sweep would bring back what the user
  // had cancelled.
  EXPECT_EQ(sweep(a_).queued, 0u);

  // The user's retry queues the same transfer again.
  ASSERT_TRUE(tx_retry_failed(drive_.db(), rows[0].id));
  // Only the failed upload was retried; the cancelled one stays closed.
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(sweep(a_).queued, 0u);
}

TEST_F(UploadQueue, AFileIsSyncedOnceEveryObjectOfItsCurrentVersionIsUploaded) {
  const auto file = import_file("file", 10);
  const auto other = import_file("other", 10);
  sweep(a_);
  const auto objects = objects_of(file);
  EXPECT_EQ(sync_state(file.node_id), SyncState::kLocalOnly);

  complete(objects[0]);
  EXPECT_EQ(remote_state(objects[0]), RemoteState::kUploaded);
  EXPECT_EQ(sync_state(file.node_id), SyncState::kLocalOnly);  // its manifest is still to go
  complete(objects[1]);
  EXPECT_EQ(sync_state(file.node_id), SyncState::kSynced);
  EXPECT_EQ(sync_state(other.node_id), SyncState::kLocalOnly);
  for (const TransferRow& row : uploads()) EXPECT_NE(row.node_id, file.node_id);

  // Another current version whose objects are not uploaded makes it local only again.
  ASSERT_TRUE(drive_.db().execute("UPDATE nodes SET current_version_id = ?2 WHERE id = ?1",
                                  file.node_id, other.version_id));
  // The SQL above changes the version behind the catalogue's back, so the state has to be
  // recomputed explicitly. It follows from the current version's objects: pointing back at the
  // first version makes the file synced again without another upload.
  ASSERT_TRUE(db::refresh_node_sync_state(drive_.db(), file.node_id));
  EXPECT_EQ(sync_state(file.node_id), SyncState::kLocalOnly);
  ASSERT_TRUE(drive_.db().execute("UPDATE nodes SET current_version_id = ?2 WHERE id = ?1",
                                  file.node_id, file.version_id));
  ASSERT_TRUE(db::refresh_node_sync_state(drive_.db(), file.node_id));
  EXPECT_EQ(sync_state(file.node_id), SyncState::kSynced);
}

TEST_F(UploadQueue, ANewTargetStartsOverAndAnUploadToTheOldOneNoLongerCounts) {
  // The three files stand at different stages when the target changes: one fully uploaded, one
  // only queued, and one with its chunk already running.
  const auto done = import_file("done", 10);
  const auto waiting = import_file("waiting", 10);
  const auto running = import_file("running", 10);
  sweep(a_);
  for (const ObjectId& id : objects_of(done)) complete(id);
  ASSERT_EQ(sync_state(done.node_id), SyncState::kSynced);
  TransferRow still_running;
  for (const TransferRow& row : uploads()) {
    if (row.node_id == running.node_id && row.object_id == objects_of(running).front()) {
      // Only the chunk is started. The manifest of the same file stays queued and so moves to the
      // new target.
      ASSERT_TRUE(tx_mark_running(drive_.db(), row.id, 60));
      // This copy was read before the row was marked running, so its status field is still
      // kQueued; what the steps below take from it are its ids.
      still_running = row;
    }
  }

  const UploadSweep switched = sweep(b_);
  EXPECT_TRUE(switched.target_changed);
  // Of six objects only the two uploaded ones need new rows. The two waiting ones and the running
  // file's manifest are redirected, which does not count as queued, and the running chunk is left
  // alone.
  EXPECT_EQ(switched.queued, 2u);  // the uploaded file's objects, again
  EXPECT_EQ(sync_state(done.node_id), SyncState::kLocalOnly);
  for (const ObjectId& id : objects_of(done)) EXPECT_EQ(remote_state(id), RemoteState::kNotUploaded);
  for (const TransferRow& row : uploads()) {
    // Everything not started goes to the new target; the running one finishes where it is.
    EXPECT_EQ(row.provider_id, row.id == still_running.id ? a_ : b_);
  }
  EXPECT_FALSE(is_upload_target(drive_.db(), drive_.id(), a_).value());
  EXPECT_TRUE(is_upload_target(drive_.db(), drive_.id(), b_).value());

  // The upload finishes at the old provider, but the new target still lacks the object, so its
  // remote state must not become uploaded.
  ASSERT_TRUE(tx_complete_upload(drive_.db(), drive_.id(), still_running, 70));
  EXPECT_EQ(remote_state(*still_running.object_id), RemoteState::kNotUploaded);
  // Closing the old row leaves the chunk without an open upload, so this sweep adds exactly that
  // one. A finished row to a former target does not hold it back.
  EXPECT_EQ(sweep(b_).queued, 1u);  // it is queued to the new target now
  EXPECT_EQ(sweep(b_).target_changed, false);
  (void)waiting;
}

}  // namespace
}  // namespace tamblorix::core::transfers
