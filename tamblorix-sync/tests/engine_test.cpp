/*
 * Follows a local change from the catalogue rows to a signed, chained entry in the journal. The
 * first group calls journal_local and its relatives directly and checks payload bytes, chaining
 * and refusals. The second passes the callbacks from journal_after and journal_after_import to
 * core operations and checks that change and entry share one commit. Those operations run on a
 * second, counted connection while the assertions read through the fixture's own, so what they see
 * has really been committed.
 */
#include "tamblorix/sync/engine.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sync_fixture.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "test_support.hpp"

namespace tamblorix::sync::engine {
namespace {

using error::ErrorKind;
using error::SyncError;
using Kind = LocalChange::Kind;
using store_rows::encode_blob;
using testing::DriveTest;

// A second connection to the drive's catalogue whose commits are counted and can be refused.
class HookedDb {
 public:
  // The hook keeps a pointer to this object, so it must stay at the same address while the
  // connection is open. The raw handle passes to the Connection, which is why nothing here closes
  // it. The hook is set before the Db is built, so commits made while building it would count as
  // well; tests reset the counter before they measure.
  explicit HookedDb(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    sqlite3_commit_hook(raw, &HookedDb::on_commit, this);
    db_.emplace(must(core::db::Db::from_connection(core::db::Connection(raw)), "connection"));
  }
  core::db::Db& db() { return *db_; }

  // Counts commits that were let through; a refused one is not included.
  int commits = 0;
  // Stays in force until it is cleared, so each commit in between fails.
  bool refuse = false;

 private:
  // Static because SQLite calls it through a plain function pointer; the object comes back as the
  // argument given at registration.
  static int on_commit(void* self) {
    auto* hooked = static_cast<HookedDb*>(self);
    if (hooked->refuse) return 1;  // turns the commit into a rollback
    ++hooked->commits;
    return 0;
  }
  // Optional because the Db can be built only inside the constructor body, once the handle is open
  // and hooked.
  std::optional<core::db::Db> db_;
};

class JournalLocal : public DriveTest {
 public:
  // The base fixture is built first, so its database and session are ready when the identity is
  // created and stored.
  JournalLocal()
      : identity_(must(identity::DeviceIdentity::create_and_store(db(), session(), "this"),
                       "identity")) {}

  std::string device() const { return identity_.device_id().to_string(); }
  // Opens the sealed payload with the journal key and returns the plain bytes, so that tests can
  // compare them exactly.
  std::string payload_of(const SignedEntry& entry) {
    const auto bytes = must(entry.open_payload(journal_key()), "open");
    return std::string(bytes.begin(), bytes.end());
  }
  // Limited to this device, because a test also stores an entry written by another one.
  std::int64_t own_entries() {
    return count("SELECT COUNT(*) FROM sync_journal WHERE device_id = '" + device() + "'");
  }
  core::db::NodeRow node(const NodeId& id) {
    return must(core::db::get_node(db(), id), "node").value();
  }
  NodeId folder(std::string_view name) {
    return must(core::nodes::create_folder(db(), session(), drive_.root(), name), "folder");
  }
  // The connection is a parameter so that an import can run on the counted one. With the default
  // empty callback nothing is journalled. The file holds the eight bytes of "contents", which is
  // the sizeBytes expected in the version payload.
  core::import::ImportedFile import(core::db::Db& into, std::string_view name,
                                    const core::import::AfterImport& after = {}) {
    const auto source = drive_.dir() / name;
    base::testing::write_file(source, "contents");
    return must(core::import::import_file(into, session(), drive_.store(), drive_.root(), source,
                                          name, after),
                "import");
  }
  Result<SignedEntry> journal(const LocalChange& change) {
    return journal_local(db(), session(), identity_, change);
  }

  identity::DeviceIdentity identity_;
};

// The first entry has seq 1 and an all-zero parent hash; the second has seq 2 and the first one's
// entry hash as parent. No rename takes place here: journal_local records the change it is told
// about from the node's current row.
TEST_F(JournalLocal, EntriesChainFromSeqOne) {
  const auto id = folder("a");
  const auto first = must(journal(LocalChange::of_node(Kind::kNodeCreated, id)), "first");
  const auto second = must(journal(LocalChange::of_node(Kind::kNodeRenamed, id)), "second");
  EXPECT_EQ(first.seq, 1u);
  EXPECT_EQ(first.parent_hash, journal::Hash{});
  EXPECT_EQ(second.seq, 2u);
  EXPECT_EQ(second.parent_hash, first.entry_hash);
  EXPECT_EQ(first.device_id, device());
  EXPECT_EQ(first.drive_id, drive_text());
  // Verification goes through the transport form, with the first entry's hash as the expected
  // parent, so the entry must survive serialising as well as signing.
  EXPECT_TRUE(journal::verify_entry(must(second.to_transport_json(), "json"), drive_text(),
                                    identity_.signing_key().public_bytes(), first.entry_hash));
  const auto row = must(store_rows::entry_by_seq(db(), drive_id(), device(), 2), "row").value();
  // An own entry is stored as already applied at its creation time. With a null there it would
  // count as pending and the apply step would pick it up.
  EXPECT_EQ(row.applied_at, static_cast<std::int64_t>(second.created_at));
}

// Payloads are compared byte for byte, so a change in member order, spacing or the treatment of
// absent values fails here. Byte order puts capitals before small letters, which is why nodeId
// comes before nodeKeyWrapped and versionId before versionNumber.
TEST_F(JournalLocal, PayloadsAreCompactWithMembersInByteOrder) {
  const auto root = drive_.root();
  const auto a = folder("a");
  const auto file = import(db(), "f.txt");
  const auto named = DeviceId::generate();
  const auto unnamed = DeviceId::generate();
  const auto sealed_name = base::Bytes(45, 3);
  ASSERT_TRUE(store_rows::upsert_remote_device(db(), drive_id(), named, base::Bytes(32, 1),
                                               base::Bytes(32, 2), sealed_name, true, 5));
  ASSERT_TRUE(store_rows::upsert_remote_device(db(), drive_id(), unnamed, base::Bytes(32, 1),
                                               base::Bytes(32, 2), std::nullopt, true, 5));
  // Leaves the root without a search token, so the root cases show that the member is then
  // omitted, not written as null. This must run before the rows are read below.
  exec("UPDATE nodes SET name_search_token = NULL WHERE parent_id IS NULL");

  const auto row = node(a);
  const auto root_row = node(root);
  const auto version = must(core::db::get_file_version(db(), file.version_id), "v").value();
  const std::string id = a.to_string();
  const std::string rev = std::to_string(row.revision);
  const std::string name = encode_blob(row.name_encrypted);
  const std::string token = encode_blob(*row.name_search_token);
  // Base64 without padding: 32 bytes are ten groups of three, giving 40 characters, plus two bytes
  // giving 3, so 43 in all. The keys are kept in two strings because nameSealed sorts between
  // exchangePub and signingPub.
  const std::string keys = R"("exchangePub":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI",)";
  const std::string signing = R"("signingPub":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE")";
  struct Case {
    LocalChange change;
    std::string payload;
    std::string object_id;
    OperationType operation;
  };
  // Most changes of folder a are paired with the same change of the root, which lacks optional
  // values. A created root has no parentId member at all, while a moved root carries an explicit
  // null for newParentId. The device without a name omits nameSealed.
  const Case cases[] = {
      {LocalChange::of_node(Kind::kNodeCreated, a),
       R"({"nameSealed":")" + name + R"(","nodeId":")" + id + R"(","nodeKeyWrapped":")" +
           encode_blob(row.metadata_key_wrapped) + R"(","nodeType":"folder","parentId":")" +
           root.to_string() + R"(","searchToken":")" + token + R"("})",
       id, OperationType::kNodeCreated},
      {LocalChange::of_node(Kind::kNodeCreated, root),
       R"({"nameSealed":")" + encode_blob(root_row.name_encrypted) + R"(","nodeId":")" +
           root.to_string() + R"(","nodeKeyWrapped":")" +
           encode_blob(root_row.metadata_key_wrapped) + R"(","nodeType":"folder"})",
       root.to_string(), OperationType::kNodeCreated},
      {LocalChange::of_node(Kind::kNodeRenamed, a),
       R"({"nameSealed":")" + name + R"(","nodeId":")" + id + R"(","revision":)" + rev +
           R"(,"searchToken":")" + token + R"("})",
       id, OperationType::kNodeRenamed},
      {LocalChange::of_node(Kind::kNodeRenamed, root),
       R"({"nameSealed":")" + encode_blob(root_row.name_encrypted) + R"(","nodeId":")" +
           root.to_string() + R"(","revision":)" + std::to_string(root_row.revision) + "}",
       root.to_string(), OperationType::kNodeRenamed},
      {LocalChange::of_node(Kind::kNodeMoved, a),
       R"({"newParentId":")" + root.to_string() + R"(","nodeId":")" + id + R"(","revision":)" +
           rev + "}",
       id, OperationType::kNodeMoved},
      {LocalChange::of_node(Kind::kNodeMoved, root),
       R"({"newParentId":null,"nodeId":")" + root.to_string() + R"(","revision":)" +
           std::to_string(root_row.revision) + "}",
       root.to_string(), OperationType::kNodeMoved},
      {LocalChange::of_node(Kind::kNodeTrashed, a),
       R"({"nodeId":")" + id + R"(","revision":)" + rev + "}", id, OperationType::kNodeTrashed},
      {LocalChange::of_node(Kind::kNodeRestored, a),
       R"({"nodeId":")" + id + R"(","revision":)" + rev + "}", id, OperationType::kNodeRestored},
      {LocalChange::of_node(Kind::kNodeDeleted, a),
       R"({"nodeId":")" + id + R"(","revision":)" + rev + "}", id, OperationType::kNodeDeleted},
      {LocalChange::version_added(file.node_id, file.version_id),
       R"({"changeType":"imported","contentKeyWrapped":")" +
           encode_blob(version.content_key_wrapped) + R"(","manifestObjectId":")" +
           version.manifest_object_id->to_string() + R"(","nodeId":")" + file.node_id.to_string() +
           R"(","sizeBytes":8,"versionId":")" + file.version_id.to_string() +
           R"(","versionNumber":1})",
       file.version_id.to_string(), OperationType::kVersionAdded},
      {LocalChange::device_added(named),
       R"({"deviceId":")" + named.to_string() + R"(",)" + keys + R"("nameSealed":")" +
           encode_blob(sealed_name) + R"(",)" + signing + "}",
       named.to_string(), OperationType::kDeviceAdded},
      {LocalChange::device_added(unnamed),
       R"({"deviceId":")" + unnamed.to_string() + R"(",)" + keys + signing + "}",
       unnamed.to_string(), OperationType::kDeviceAdded},
      {LocalChange::device_revoked(named), R"({"deviceId":")" + named.to_string() + R"("})",
       named.to_string(), OperationType::kDeviceRevoked},
  };
  // All cases go into one chain. Journalling leaves the node rows as they are, so the values read
  // once above stay right for every case, including the trash and delete entries of a folder that
  // still exists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto entry = must(journal(c.change), "entry");
    EXPECT_EQ(payload_of(entry), c.payload);
    EXPECT_EQ(entry.object_id, c.object_id);
    EXPECT_EQ(entry.operation, c.operation);
    EXPECT_EQ(entry.object_type, object_type_of(c.operation));
  }
}

// Each refusal names the row that was missing and must leave the journal untouched, so no seq is
// used up.
TEST_F(JournalLocal, MissingOrMismatchedRowsRecordNothing) {
  const auto file = import(db(), "f.txt");
  const auto other = import(db(), "g.txt");
  exec("UPDATE file_versions SET manifest_object_id = NULL WHERE id = '" +
       other.version_id.to_string() + "'");
  struct Case {
    LocalChange change;
    const char* missing;
  };
  // The third case pairs an existing version with the wrong node and is reported as a missing
  // version. In the fourth the pair is right, but the manifest id was cleared above, so the lookup
  // gets one step further before it fails.
  const Case cases[] = {
      {LocalChange::of_node(Kind::kNodeTrashed, NodeId::generate()), "node"},
      {LocalChange::version_added(file.node_id, VersionId::generate()), "version"},
      {LocalChange::version_added(other.node_id, file.version_id), "version"},
      {LocalChange::version_added(other.node_id, other.version_id), "manifest"},
      {LocalChange::device_added(DeviceId::generate()), "device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    EXPECT_EQ(journal(c.change).error(), SyncError::missing_local_row(c.missing));
  }
  // record_local takes operation and object type separately, so the two can disagree. A version
  // operation on a node object is refused as malformed.
  EXPECT_EQ(record_local(db(), session(), identity_, OperationType::kVersionAdded,
                         JournalObjectType::kNode, file.version_id.to_string(), {})
                .error(),
            SyncError::malformed("record_local:object_type"));
  EXPECT_EQ(own_entries(), 0);
}

// journal_local_import writes the node entry first and the version entry second, without undoing
// the first when the second fails. The node entry therefore stays at seq 1.
TEST_F(JournalLocal, AnImportKeepsItsNodeEntryWhenTheVersionEntryFails) {
  const auto file = import(db(), "f.txt");
  exec("UPDATE file_versions SET manifest_object_id = NULL");
  EXPECT_EQ(journal_local_import(db(), session(), identity_, file.node_id, file.version_id).error(),
            SyncError::missing_local_row("manifest"));
  const auto rows = must(store_rows::entry_by_seq(db(), drive_id(), device(), 1), "row");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->operation_type, "node_created");
  EXPECT_EQ(own_entries(), 1);
}

TEST_F(JournalLocal, ThisDeviceIsAnnouncedOnce) {
  ASSERT_TRUE(ensure_self_announced(db(), session(), identity_).has_value());
  ASSERT_TRUE(ensure_self_announced(db(), session(), identity_).has_value());
  EXPECT_EQ(own_entries(), 1);
  const auto row = must(store_rows::entry_by_seq(db(), drive_id(), device(), 1), "row").value();
  EXPECT_EQ(row.operation_type, "device_added");
  EXPECT_EQ(row.object_id, device());
}

// The check looks for a device_added entry about this device, whoever wrote it. With one already
// stored by another device, the call succeeds and adds nothing.
TEST_F(JournalLocal, AnAnnouncementByAnotherDeviceIsEnough) {
  ASSERT_TRUE(store_rows::insert_entry(
      db(), drive_id(),
      entry("9e8d7c6b-5a49-4382-b716-05f4e3d2c1b0", 1, {}, device(), OperationType::kDeviceAdded),
      std::nullopt));
  ASSERT_TRUE(ensure_self_announced(db(), session(), identity_).has_value());
  EXPECT_EQ(own_entries(), 0);

  // A fresh drive has no stored identity, so the call fails even though a valid identity object is
  // passed in.
  core::testing::UnlockedDrive bare;
  EXPECT_EQ(ensure_self_announced(bare.db(), bare.session(), identity_).error(),
            SyncError::local_identity_missing());
}

// The next seq and parent hash must come from what is stored, not from a counter that moves on
// before the commit. After seq 1 commits and the second attempt is refused, the next entry gets
// seq 2 and still points at the first; a gap at 2 would break the chain.
TEST_F(JournalLocal, AFailedCommitLeavesTheSeqToTheNextEntry) {
  HookedDb hooked(drive_.dir() / "drive.sqlite3");
  const auto id = folder("a");
  const auto change = LocalChange::of_node(Kind::kNodeRenamed, id);
  const auto first = must(journal_local(hooked.db(), session(), identity_, change), "first");
  hooked.refuse = true;
  EXPECT_EQ(journal_local(hooked.db(), session(), identity_, change).error().kind(),
            ErrorKind::kDb);
  hooked.refuse = false;
  EXPECT_EQ(must(store_rows::last_seq(db(), drive_id(), device()), "seq"), 1u);
  EXPECT_EQ(must(store_rows::chain_tip(db(), drive_id(), device()), "tip"), first.entry_hash);
  const auto next = must(journal_local(hooked.db(), session(), identity_, change), "next");
  EXPECT_EQ(next.seq, 2u);
  EXPECT_EQ(next.parent_hash, first.entry_hash);
}

class JournalLocalHooks : public JournalLocal {
 public:
  // Builds the callback that a core tree operation runs along with its change, tied to this
  // fixture's identity.
  core::nodes::AfterChange after(Kind kind) { return journal_after(session(), &identity_, kind); }

  // The operation of the newest own entry, or "" when there is none.
  std::string newest_operation() {
    // Seqs start at 1, so 0 means this device has no entry yet.
    const auto seq = must(store_rows::last_seq(db(), drive_id(), device()), "seq");
    if (seq == 0) return "";
    return must(store_rows::entry_by_seq(db(), drive_id(), device(), seq), "row")
        .value()
        .operation_type;
  }

  HookedDb hooked_{drive_.dir() / "drive.sqlite3"};
};

// Exactly one commit per step shows that the tree change and its entry share a transaction: with
// two, a crash in between could leave a change without its entry. The parent folder is created
// without a callback, so the entry count starts at zero.
TEST_F(JournalLocalHooks, EachTreeChangeCommitsTogetherWithItsEntry) {
  auto& on = hooked_.db();
  const auto parent = folder("parent");
  struct Step {
    const char* operation;
    std::function<NodeId()> run;  // the node the call names
  };
  // Declared outside the steps because the first one sets it and later ones use it by reference,
  // so the steps must run in the order listed.
  NodeId a{};
  const Step steps[] = {
      {"node_created",
       [&] {
         a = must(core::nodes::create_folder(on, session(), drive_.root(), "a",
                                             after(Kind::kNodeCreated)),
                  "create");
         return a;
       }},
      {"node_renamed",
       [&] {
         EXPECT_TRUE(core::nodes::rename(on, session(), a, "b", after(Kind::kNodeRenamed)));
         return a;
       }},
      {"node_moved",
       [&] {
         EXPECT_TRUE(core::nodes::move_node(on, session(), a, parent, after(Kind::kNodeMoved)));
         return a;
       }},
      {"node_trashed",
       [&] {
         EXPECT_TRUE(core::nodes::trash(on, session(), parent, after(Kind::kNodeTrashed)));
         return parent;
       }},
      {"node_restored",
       [&] {
         EXPECT_TRUE(core::nodes::restore(on, session(), parent, after(Kind::kNodeRestored)));
         return parent;
       }},
      {"node_deleted",
       [&] {
         // The deletion starts from a trashed folder. This trash has no callback and adds no
         // entry, but it does commit, so the counter is reset again before the call being
         // measured.
         EXPECT_TRUE(core::nodes::trash(on, session(), parent));
         hooked_.commits = 0;
         EXPECT_TRUE(
             core::nodes::permanent_delete(on, session(), parent, after(Kind::kNodeDeleted)));
         return parent;
       }},
  };
  std::int64_t entries = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.operation);
    hooked_.commits = 0;
    const NodeId named = step.run();
    EXPECT_EQ(hooked_.commits, 1);
    EXPECT_EQ(own_entries(), ++entries);  // one entry per call, not per node of a subtree
    EXPECT_EQ(newest_operation(), step.operation);
    const auto seq = must(store_rows::last_seq(db(), drive_id(), device()), "seq");
    EXPECT_EQ(must(store_rows::entry_by_seq(db(), drive_id(), device(), seq), "row")->object_id,
              named.to_string());
  }
  // Permanent deletion keeps the row and marks it deleted.
  EXPECT_TRUE(node(parent).deleted_at.has_value());
}

// One commit covers the imported file and both entries, with the node at seq 1 and its version at
// seq 2, so a reader of the chain meets the node before the version that needs it.
TEST_F(JournalLocalHooks, AnImportCommitsTogetherWithItsTwoEntries) {
  hooked_.commits = 0;
  const auto file = import(hooked_.db(), "f.txt", journal_after_import(session(), &identity_));
  EXPECT_EQ(hooked_.commits, 1);
  EXPECT_EQ(own_entries(), 2);
  const auto first = must(store_rows::entry_by_seq(db(), drive_id(), device(), 1), "1").value();
  const auto second = must(store_rows::entry_by_seq(db(), drive_id(), device(), 2), "2").value();
  EXPECT_EQ(first.object_id, file.node_id.to_string());
  EXPECT_EQ(second.operation_type, "version_added");
  EXPECT_EQ(second.object_id, file.version_id.to_string());
}

// The user's change matters more than its journal entry: when the entry cannot be written, the
// rename and the import still succeed and commit, and a warning is all that reports the loss.
TEST_F(JournalLocalHooks, AJournalFailureRollsBackOnlyTheEntry) {
  core::testing::LogCapture log;
  auto& on = hooked_.db();
  const auto a = folder("a");
  const auto revision = node(a).revision;
  // A temporary trigger exists on this connection alone. ABORT undoes the failing insert but
  // leaves the surrounding transaction open, so the tree change can still be committed.
  ASSERT_TRUE(
      on.execute_batch("CREATE TEMP TRIGGER refuse_journal BEFORE INSERT ON sync_journal "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  ASSERT_TRUE(core::nodes::rename(on, session(), a, "b", after(Kind::kNodeRenamed)));
  EXPECT_EQ(node(a).revision, revision + 1);
  const auto file = import(on, "f.txt", journal_after_import(session(), &identity_));
  EXPECT_TRUE(must(core::db::get_node(db(), file.node_id), "imported").has_value());
  EXPECT_EQ(own_entries(), 0);
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, "warning local change was not journalled code=db"),
            lines.end());
  EXPECT_NE(std::ranges::find(lines, "warning import was not journalled code=db"), lines.end());
}

// A null identity gives an empty callback, which the core operations accept as nothing to run. The
// final count covers all devices, so no entry may appear under any id.
TEST_F(JournalLocalHooks, WithoutAnIdentityNothingIsJournalled) {
  EXPECT_FALSE(journal_after(session(), nullptr, Kind::kNodeCreated));
  EXPECT_FALSE(journal_after_import(session(), nullptr));
  ASSERT_TRUE(core::nodes::create_folder(hooked_.db(), session(), drive_.root(), "a",
                                         journal_after(session(), nullptr, Kind::kNodeCreated)));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal"), 0);
}

}  // namespace
}  // namespace tamblorix::sync::engine
