/*
 * Runs the node operations (create, rename, move, mark, trash, restore, permanent delete, list)
 * against a test drive, then reads rows, counts and audit events back to see what was committed.
 * States the operations can reach are built by calling them; states they would refuse or never
 * produce, such as a looped parent chain or a chunk without its object, are written with direct
 * SQL. Refusals are compared by error kind and detail string, so changing either breaks these
 * tests. Permanent deletion needs a trashed node, so the deletion cases trash first.
 */
#include "tamblorix/core/nodes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tamblorix/core/labels.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tree_fixture.hpp"

namespace tamblorix::core::nodes {
namespace {

using contracts::enums::NodeType;
using contracts::error::ErrorKind;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;

// Returns void because ASSERT_FALSE needs it. The assertion leaves only this helper, so error() is
// not read on a success, while the calling test carries on with its next line.
template <class T>
void expect_error(const Result<T>& result, ErrorKind kind, std::string_view detail) {
  ASSERT_FALSE(result) << "expected " << detail;
  EXPECT_EQ(result.error().kind(), kind);
  EXPECT_EQ(result.error().detail(), detail);
}

// For requests that are well formed but not allowed in the node's present state or place. Bad
// names and unknown ids are kInvalidInput instead and go through expect_error.
template <class T>
void expect_refused(const Result<T>& result, std::string_view detail) {
  expect_error(result, ErrorKind::kUnsupportedFileOperation, detail);
}

class Nodes : public testing::TreeTest {
 protected:
  NodeId folder(const NodeId& parent, std::string_view name) {
    return must(create_folder(db(), session(), parent, name), "creating a folder");
  }

  // Holds only the names that opened; children whose names fail are listed apart and would simply
  // be missing here.
  std::vector<std::string> names(const NodeId& parent) {
    std::vector<std::string> out;
    for (auto& e : must(list_children(db(), session(), parent), "listing").entries) {
      out.push_back(e.name);
    }
    // Listing order depends on update times, so sorting lets tests compare names without regard to
    // when the folders were made. Duplicates stay: two "Projects" give two entries.
    std::ranges::sort(out);
    return out;
  }

  // A file with `versions` versions of `chunks` chunk objects each, plus one manifest object
  // per version, every object referenced once.
  NodeId file_with_versions(const NodeId& parent, int versions, int chunks) {
    // Each row is written after the rows whose ids it carries: manifest object, version, then
    // chunk object and chunk. With 2 versions of 3 chunks this makes 2 manifests and 6 chunk
    // objects, so 8 objects and 8 references.
    const NodeId file = add(parent, NodeType::kFile, "data.bin");
    for (int v = 1; v <= versions; ++v) {
      const auto manifest = testing::object_row(drive_.id, contracts::enums::ObjectType::kManifest);
      EXPECT_TRUE(db::insert_object(db(), manifest));
      auto version = testing::version_row(file, v);
      version.manifest_object_id = manifest.id;
      EXPECT_TRUE(db::insert_file_version(db(), version));
      for (int c = 0; c < chunks; ++c) {
        const auto object = testing::object_row(drive_.id);
        EXPECT_TRUE(db::insert_object(db(), object));
        EXPECT_TRUE(db::insert_file_chunk(db(), db::ChunkRow{.id = db::ChunkId::generate(),
                                                             .version_id = version.id,
                                                             .chunk_index = c,
                                                             .plaintext_size = 10,
                                                             .ciphertext_size = 26,
                                                             .ciphertext_hash = db::Bytes(32, 1),
                                                             .object_id = object.id,
                                                             .created_at = 100}));
      }
      // Repeated for each version, so the highest number ends up as the current one. With zero
      // versions the file has no current version.
      EXPECT_TRUE(db::set_node_current_version(db(), file, version.id, 100));
    }
    return file;
  }

  // Reads the first column of one row as an integer, so it serves for a plain column such as
  // reference_count as well as for count(*).
  std::int64_t count(const std::string& sql) {
    return must(db().query_one(sql, db::column<std::int64_t>(0)), "counting");
  }

  // Opens the sealed details of an audit row. The row must have details, since the optional is
  // dereferenced unchecked.
  nlohmann::json details(const db::AuditRow& row) {
    const auto key = must(session().keyring().domain(crypto::hierarchy::kAudit), "audit key");
    // The associated data has to match what was used for sealing: same purpose, same fields, same
    // order. It binds the details to this drive and this row, so details copied to another row
    // would not open.
    const auto aad = crypto::aad::Aad(labels::kAuditDetailsPurpose)
                         .field("drive", drive_.id.to_string())
                         .field("id", row.id.to_string());
    const auto plain =
        must(crypto::aead::open_bytes(key.get().span(), aad, *row.details_encrypted), "opening");
    return nlohmann::json::parse(plain.begin(), plain.end());
  }
};

TEST_F(Nodes, FoldersAreCreatedListedAndRenamedWithSealedNamesAndTokens) {
  const NodeId a = folder(root_, "Projects");
  folder(root_, "Projects");  // siblings may share a name
  const NodeId b = folder(root_, "Photos");
  EXPECT_EQ(names(root_), (std::vector<std::string>{"Photos", "Projects", "Projects"}));

  const auto row = node(a);
  EXPECT_EQ(row.revision, 0);
  EXPECT_EQ(row.parent_id, root_);
  EXPECT_EQ(must(node_name(session(), row), "opening"), "Projects");
  // The token is computed from lower-case "projects" yet equals the one stored for "Projects", so
  // search does not depend on letter case.
  const auto token = must(search_token(session().keyring(), "projects"), "token");
  EXPECT_EQ(row.name_search_token, db::Bytes(token.begin(), token.end()));

  ASSERT_TRUE(rename(db(), session(), b, "Projects"));
  const auto renamed = node(b);
  EXPECT_EQ(must(node_name(session(), renamed), "opening"), "Projects");
  // A rename has to replace the token along with the sealed name. Both folders are now called
  // "Projects", so equal tokens show that the one for "Photos" is gone.
  EXPECT_EQ(renamed.name_search_token, row.name_search_token);
  EXPECT_EQ(renamed.revision, 1);

  expect_error(create_folder(db(), session(), root_, " padded"), ErrorKind::kInvalidInput,
               "name:outer_white_space");
  expect_error(rename(db(), session(), a, "a/b"), ErrorKind::kInvalidInput, "name:separator");
  EXPECT_TRUE(events().empty());  // creating and renaming are not audited
}

TEST_F(Nodes, FoldersGoOnlyIntoLiveFoldersAndSharedMountsOfTheDrive) {
  const NodeId file = add(root_, NodeType::kFile, "notes.txt");
  // The parent is checked for type and for state, with separate details: a live file is
  // not_a_folder, a trashed folder is unavailable.
  expect_refused(create_folder(db(), session(), file, "x"), "parent:not_a_folder");
  const NodeId binned = folder(root_, "old");
  ASSERT_TRUE(trash(db(), session(), binned));
  expect_refused(create_folder(db(), session(), binned, "x"), "parent:unavailable");
  const NodeId mount = add(root_, NodeType::kSharedMount, "shared");
  EXPECT_TRUE(create_folder(db(), session(), mount, "x"));

  // A node of another drive is no different from a node that does not exist.
  const auto other = add_drive();
  const auto other_session = testing::random_session(other.id);
  // A valid root row of the other drive, sealed with that drive's own session. Only its drive sets
  // it apart, so the lookup must match on drive as well as id.
  const auto foreign =
      testing::sealed_node_row(other_session, std::nullopt, NodeType::kFolder, "/");
  ASSERT_TRUE(db::insert_node(db(), foreign));
  for (const NodeId& id : {foreign.id, NodeId::generate()}) {
    expect_error(create_folder(db(), session(), id, "x"), ErrorKind::kInvalidInput,
                 "node:not_found");
    expect_error(trash(db(), session(), id), ErrorKind::kInvalidInput, "node:not_found");
  }
}

TEST_F(Nodes, MovesRefuseCyclesTheRootAndUnavailableNodes) {
  // The tree is root with a, d and binned below it, b inside a, and c inside b. Moving a into
  // itself, its child b or its grandchild c covers cycles at depths zero, one and two.
  const NodeId a = folder(root_, "a");
  const NodeId b = folder(a, "b");
  const NodeId c = folder(b, "c");
  const NodeId d = folder(root_, "d");
  const NodeId binned = folder(root_, "binned");
  ASSERT_TRUE(trash(db(), session(), binned));

  expect_refused(move_node(db(), session(), a, a), "move:cycle");
  expect_refused(move_node(db(), session(), a, b), "move:cycle");
  expect_refused(move_node(db(), session(), a, c), "move:cycle");
  expect_refused(move_node(db(), session(), root_, d), "node:root_immovable");
  expect_refused(move_node(db(), session(), binned, d), "node:unavailable");
  expect_refused(move_node(db(), session(), d, binned), "parent:unavailable");

  ASSERT_TRUE(move_node(db(), session(), b, d));
  EXPECT_EQ(node(b).parent_id, d);
  EXPECT_EQ(node(b).revision, 1);
  // The walk lists the nearest ancestor first, ends with the root and leaves out the starting
  // node. The row of c was not touched; its path changed because its parent b moved.
  EXPECT_EQ(must(ancestors(db(), session(), c), "walking"), (std::vector<NodeId>{b, d, root_}));
  EXPECT_TRUE(must(ancestors(db(), session(), root_), "walking").empty());
  ASSERT_TRUE(move_node(db(), session(), a, d));  // a is no longer above d
}

TEST_F(Nodes, AncestorWalkStopsOnALoopedChain) {
  const NodeId a = folder(root_, "a");
  const NodeId b = folder(a, "b");
  // Written directly because move_node refuses to make a cycle. The parent of b is a and the
  // parent of a is now b, so the walk never meets a node without a parent.
  sql("UPDATE nodes SET parent_id = '" + b.to_string() + "' WHERE id = '" + a.to_string() + "'");
  expect_error(ancestors(db(), session(), b), ErrorKind::kDriveCorrupt, "node:ancestor_cycle");
  // A move whose target sits on the loop fails the same way rather than running forever.
  const NodeId d = folder(root_, "d");
  expect_error(move_node(db(), session(), d, b), ErrorKind::kDriveCorrupt, "node:ancestor_cycle");
}

TEST_F(Nodes, MarksAreAcceptedInEveryStateWithoutANewRevision) {
  const NodeId a = folder(root_, "a");
  ASSERT_TRUE(trash(db(), session(), a));
  // Read after trashing, so that whatever trashing does to the revision is not blamed on the
  // marks.
  const auto before = node(a);
  ASSERT_TRUE(set_favourite(db(), session(), a, true));
  ASSERT_TRUE(set_pinned_offline(db(), session(), a, true));
  const auto after = node(a);
  EXPECT_TRUE(after.favourite);
  EXPECT_TRUE(after.pinned_offline);
  EXPECT_EQ(after.revision, before.revision);
  expect_error(set_favourite(db(), session(), NodeId::generate(), true), ErrorKind::kInvalidInput,
               "node:not_found");
}

TEST_F(Nodes, TrashAndRestoreMoveAFolderWithTheChildrenTrashedWithIt) {
  const NodeId photos = folder(root_, "Photos");
  const NodeId kept = folder(photos, "2025");
  const NodeId earlier = folder(photos, "blurry");
  ASSERT_EQ(must(trash(db(), session(), earlier), "trashing"), 1u);
  // Trashed on its own, a while before its folder.
  sql("UPDATE nodes SET trashed_at = trashed_at - 60 WHERE id = '" + earlier.to_string() + "'");

  expect_refused(trash(db(), session(), root_), "node:root_undeletable");
  ASSERT_EQ(must(trash(db(), session(), photos), "trashing"), 2u);  // the folder and "2025"
  expect_refused(trash(db(), session(), photos), "node:already_trashed");
  // Trashing leaves parent_id alone, so the row itself still says where the folder belongs when it
  // is restored. Listings leave it out because it is trashed.
  EXPECT_EQ(node(photos).parent_id, root_);
  EXPECT_EQ(node(kept).trashed_at, node(photos).trashed_at);
  EXPECT_TRUE(names(root_).empty());

  const auto log = events();
  // One event per successful call, not per node: index 0 is for "blurry" and index 1 for "Photos",
  // though the second call trashed two nodes. The two refusals added none.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].event_type, "file_deleted");
  EXPECT_EQ(log[1].severity, "info");
  EXPECT_EQ(log[1].summary, "item moved to trash");
  EXPECT_EQ(log[1].node_id, photos);
  EXPECT_FALSE(log[1].details_encrypted);

  // A child cannot come back alone while its folder is in the trash, as it would sit live below a
  // trashed parent.
  expect_refused(restore(db(), session(), kept), "restore:parent_unavailable");
  ASSERT_EQ(must(restore(db(), session(), photos), "restoring"), 2u);
  EXPECT_FALSE(node(kept).trashed_at);
  EXPECT_TRUE(node(earlier).trashed_at);  // trashed on its own, stays there
  EXPECT_EQ(names(photos), std::vector<std::string>{"2025"});
  expect_refused(restore(db(), session(), photos), "node:not_trashed");
  EXPECT_EQ(events().back().event_type, "version_restored");
  EXPECT_EQ(events().back().summary, "item restored from trash");
}

TEST_F(Nodes, PermanentDeleteReleasesEveryReferenceInOneAuditedTransaction) {
  const NodeId docs = folder(root_, "Docs");
  const NodeId file = file_with_versions(docs, 2, 3);
  // One chunk object shared with a file outside the subtree keeps its object alive.
  const NodeId outside = file_with_versions(root_, 1, 1);
  // Makes one of the file's six chunks point to the outside file's only chunk object. The inner
  // LIMIT 1 picks any one of them, as it does not matter which.
  sql("UPDATE file_chunks SET object_id = (SELECT c.object_id FROM file_chunks c JOIN "
      "file_versions v ON v.id = c.version_id WHERE v.node_id = '" +
      outside.to_string() +
      "') WHERE id = (SELECT c.id FROM file_chunks c JOIN file_versions v ON v.id = c.version_id "
      "WHERE v.node_id = '" +
      file.to_string() + "' LIMIT 1)");
  // Direct SQL bypasses the reference counting, so the count is raised from 1 to 2 by hand. Left
  // at 1, the deletion would drop the object the outside file still needs.
  sql("UPDATE objects SET reference_count = 2 WHERE id = (SELECT c.object_id FROM file_chunks c "
      "JOIN file_versions v ON v.id = c.version_id WHERE v.node_id = '" +
      outside.to_string() + "')");

  expect_refused(permanent_delete(db(), session(), docs), "permanent_delete:not_trashed");
  ASSERT_TRUE(trash(db(), session(), docs));
  const auto counts = must(permanent_delete(db(), session(), docs), "deleting");
  // Nodes are the folder and the file. References are 6 chunks plus 2 manifests, so 8. The shared
  // object only drops from 2 to 1, so 5 chunk objects and 2 manifests reach zero, which gives 7.
  EXPECT_EQ(counts, (DeleteCounts{.nodes = 2, .versions = 2, .references = 8, .objects = 7}));

  // Node and object rows stay and are marked with deleted_at, while version and chunk rows are
  // really removed. The current version must be cleared too, or the node would name a version that
  // no longer exists.
  EXPECT_TRUE(node(docs).deleted_at);
  EXPECT_TRUE(node(file).deleted_at);
  EXPECT_FALSE(node(file).current_version_id);
  EXPECT_EQ(count("SELECT count(*) FROM file_versions WHERE node_id = '" + file.to_string() + "'"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM file_chunks"), 1);  // the outside file's
  EXPECT_EQ(count("SELECT count(*) FROM objects WHERE deleted_at IS NOT NULL"), 7);
  EXPECT_EQ(count("SELECT reference_count FROM objects WHERE deleted_at IS NULL AND "
                  "object_type = 'chunk'"),
            1);

  const auto log = events();
  // The trashing and the deletion. The attempt refused before trashing left no event.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].event_type, "permanent_deletion");
  EXPECT_EQ(log[1].severity, "warning");
  EXPECT_EQ(log[1].summary, "item permanently deleted");
  EXPECT_EQ(log[1].node_id, docs);
  // The reference count is returned to the caller but not put in the audit details. Comparing
  // parsed JSON keeps key order out of it.
  EXPECT_EQ(details(log[1]), nlohmann::json::parse(R"({"nodes":2,"versions":2,"objects":7})"));

  // The row is still there, so these calls answer node:deleted and not node:not_found.
  expect_refused(permanent_delete(db(), session(), docs), "node:deleted");
  expect_refused(restore(db(), session(), docs), "node:deleted");
  expect_refused(rename(db(), session(), docs, "x"), "node:deleted");
}

TEST_F(Nodes, PermanentDeleteFailingMidwayLeavesEverythingAsItWas) {
  const NodeId docs = folder(root_, "Docs");
  file_with_versions(docs, 1, 2);
  const NodeId last = file_with_versions(docs, 1, 2);
  // The last file's chunk names an object that has no row: its release fails.
  sql("UPDATE file_chunks SET object_id = '" + ObjectId::generate().to_string() +
      "' WHERE version_id IN (SELECT id FROM file_versions WHERE node_id = '" + last.to_string() +
      "') AND chunk_index = 1");
  ASSERT_TRUE(trash(db(), session(), docs));
  // Taken after trashing, so equality at the end means the failed deletion added no event of its
  // own.
  const auto before_events = events().size();
  const auto deleted = permanent_delete(db(), session(), docs);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ErrorKind::kObjectNotFound);

  // Work done before the failing release has to be rolled back with it. Both files keep their
  // version and their two chunk rows, and the nodes are still only trashed.
  EXPECT_EQ(count("SELECT count(*) FROM nodes WHERE deleted_at IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM file_versions"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM file_chunks"), 4);
  // Both files' six objects keep their one reference and stay live.
  EXPECT_EQ(count("SELECT count(*) FROM objects WHERE reference_count = 1 AND deleted_at IS "
                  "NULL"),
            6);
  EXPECT_EQ(events().size(), before_events);
}

// A version of another file may name one of the deleted file's versions as its parent; that
// link must not block the deletion, and is cleared with it.
TEST_F(Nodes, PermanentDeleteClearsParentLinksFromOtherFilesVersions) {
  const NodeId original = file_with_versions(root_, 1, 1);
  const NodeId copy = file_with_versions(root_, 1, 1);
  sql("UPDATE file_versions SET parent_version_id = (SELECT id FROM file_versions WHERE node_id "
      "= '" +
      original.to_string() + "') WHERE node_id = '" + copy.to_string() + "'");
  ASSERT_TRUE(trash(db(), session(), original));
  const auto counts = permanent_delete(db(), session(), original);
  ASSERT_TRUE(counts) << counts.error().detail();
  // Only the original's version is counted; the copy's version loses its link but is not deleted.
  EXPECT_EQ(counts->versions, 1u);
  // One query covers both points: the copy's version must still exist and its parent link must be
  // NULL, or the count is 0.
  EXPECT_EQ(count("SELECT count(*) FROM file_versions WHERE node_id = '" + copy.to_string() +
                  "' AND parent_version_id IS NULL"),
            1);
}

TEST_F(Nodes, ListingSkipsAChildWhoseNameDoesNotOpen) {
  const NodeId good = folder(root_, "good");
  const NodeId file = file_with_versions(root_, 1, 1);
  const NodeId bad = folder(root_, "bad");
  const NodeId no_key = folder(root_, "no key");
  // The two children fail at different steps: "bad" still has its wrapped key but its sealed name
  // is overwritten, while "no key" fails earlier, when its metadata key is unwrapped.
  sql("UPDATE nodes SET name_encrypted = zeroblob(48) WHERE id = '" + bad.to_string() + "'");
  sql("UPDATE nodes SET metadata_key_wrapped = zeroblob(72) WHERE id = '" + no_key.to_string() +
      "'");
  // Folders list newest first, so "good" is opened after both failures.
  for (const auto& [id, time] : {std::pair{no_key, 3}, {bad, 2}, {good, 1}}) {
    sql("UPDATE nodes SET updated_at = " + std::to_string(time) + " WHERE id = '" + id.to_string() +
        "'");
  }
  testing::LogCapture log;
  const auto listing = must(list_children(db(), session(), root_), "listing");
  ASSERT_EQ(listing.entries.size(), 2u);
  // Failed children are reported by id in listing order, so time 3 comes before time 2.
  EXPECT_EQ(listing.undecryptable, (std::vector<NodeId>{no_key, bad}));
  // Entries are told apart by id because the file's update time is not set here, so its place in
  // the list is not fixed.
  for (const auto& e : listing.entries) {
    if (e.id == good) {
      EXPECT_EQ(e.name, "good");
      EXPECT_FALSE(e.size_bytes);
    } else {
      EXPECT_EQ(e.id, file);
      EXPECT_EQ(e.size_bytes, 10);
    }
  }
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // One warning per failed child, in listing order, so the second line belongs to "bad". It names
  // the node by id, not by name.
  EXPECT_EQ(lines[1], "warning node name could not be opened node=" + bad.to_string() +
                          " code=drive_corrupt");
}

// The hook of a change runs once, inside its transaction and after its writes, with the node the
// call names; what the hook writes commits with the change. A refused change never calls it.
TEST_F(Nodes, ChangesRunTheirHookInTheirTransactionAfterTheirWrites) {
  std::vector<std::pair<NodeId, std::int64_t>> calls;  // the named node, its revision then
  const AfterChange hook = [&](db::Db& tx_db, const NodeId& id) {
    // Reads through the handle the hook is given, inside the open transaction, so it sees writes
    // that are not committed yet.
    EXPECT_TRUE(tx_db.in_transaction());
    calls.emplace_back(id, must(db::get_node(tx_db, id), "node").value().revision);
    // The pair was added just before, so keys run from "hook:1" to "hook:6" and do not clash.
    EXPECT_TRUE(
        tx_db.execute("INSERT INTO drive_settings (drive_id, key, updated_at) VALUES "
                      "(?1, ?2, 0)",
                      drive_.id, "hook:" + std::to_string(calls.size())));
  };
  const NodeId target = folder(root_, "Target");
  NodeId a{};
  // The steps share the node and run in order, each relying on the state the one before left. They
  // capture by reference because the id is known only once the first step has returned.
  const std::function<void()> steps[] = {
      [&] { a = must(create_folder(db(), session(), root_, "a", hook), "create"); },
      [&] { ASSERT_TRUE(rename(db(), session(), a, "b", hook)); },
      [&] { ASSERT_TRUE(move_node(db(), session(), a, target, hook)); },
      [&] { ASSERT_TRUE(trash(db(), session(), a, hook)); },
      [&] { ASSERT_TRUE(restore(db(), session(), a, hook)); },
      [&] {
        // Trashed without the hook, as permanent_delete needs a trashed node and a second call
        // would break the count of one call per step.
        ASSERT_TRUE(trash(db(), session(), a));
        ASSERT_TRUE(permanent_delete(db(), session(), a, hook));
      },
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    steps[i]();
    // A failed ASSERT inside a step leaves only its lambda. This check ends the whole test if the
    // hook ran twice or not at all.
    ASSERT_EQ(calls.size(), i + 1);
    EXPECT_EQ(calls.back().first, a);
    // The hook saw the change: the revision it read is the committed one.
    EXPECT_EQ(calls.back().second, node(a).revision);
  }
  // Counted after the transactions have ended: one row from each of the six steps, so the hook's
  // writes were committed with the changes.
  EXPECT_EQ(count("SELECT count(*) FROM drive_settings WHERE key LIKE 'hook:%'"), 6);

  // One refusal comes from the node's state and one from the target. Neither may reach the hook,
  // so the number of calls stays at 6.
  expect_refused(rename(db(), session(), a, "c", hook), "node:deleted");
  expect_refused(move_node(db(), session(), target, target, hook), "move:cycle");
  EXPECT_EQ(calls.size(), 6u);
}

}  // namespace
}  // namespace tamblorix::core::nodes
