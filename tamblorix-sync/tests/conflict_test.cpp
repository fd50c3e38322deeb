/*
 * Plays changes from two peer devices and from this device against each other and checks which one
 * wins and what is recorded. Most steps store a peer's entry with put() and pass it to
 * apply_entry; others call the decision functions directly, which allows hand-picked revisions and
 * hashes. A test then looks at both sides of the result: the node row, which shows whether the
 * change took effect, and the conflict rows, which name the type and the versions involved. State
 * carries over within a test, so an open conflict from one step can be reused by the next instead
 * of adding a row.
 */
#include "tamblorix/sync/conflict.hpp"

#include <gtest/gtest.h>

#include <string>

#include "apply_fixture.hpp"
#include "tamblorix/core/node_records.hpp"

namespace tamblorix::sync::conflict {
namespace {

using apply::ApplyOutcome;
using testing::ApplyTest;
using testing::Peer;
using namespace testing::payloads;

class Conflicts : public ApplyTest {
 public:
  Result<ApplyOutcome> apply(Peer& p, OperationType op, std::string_view object_id,
                             std::string_view payload) {
    // Name lookup before :: passes over functions, so apply:: still means the namespace although
    // this method has the same name.
    return apply::apply_entry(db(), session(), put(p, op, object_id, payload));
  }
  Result<ApplyOutcome> add_version(Peer& p, const NodeId& node, const VersionId& version,
                                   const std::optional<VersionId>& parent) {
    return apply(p, OperationType::kVersionAdded, version.to_string(),
                 testing::payloads::version(node, version, parent));
  }
  // A version made here whose version_added entry was never recorded, made current.
  VersionId local_version(const NodeId& node) {
    const VersionId id = VersionId::generate();
    // The flag on the version and the pointer on the node have to agree, so both are written.
    must(core::db::insert_file_version(db(), {.id = id, .node_id = node, .is_current = true}),
         "version");
    must(core::db::set_node_current_version(db(), node, id, 50), "current");
    return id;
  }

  Peer a_ = peer();
  Peer b_ = peer();
};

TEST_F(Conflicts, VersionsOnTopOfTheCurrentOneTakeOverOthersConflict) {
  const NodeId node = folder("f");
  const VersionId v1 = VersionId::generate();
  const VersionId v2 = VersionId::generate();
  EXPECT_EQ(add_version(a_, node, v1, std::nullopt), ApplyOutcome::kApplied);
  EXPECT_EQ(add_version(a_, node, v2, v1), ApplyOutcome::kApplied);
  EXPECT_EQ(this->node(node).current_version_id, v2);

  // Two more made on top of v1, not of the current v2: each is stored with a row of its own.
  const VersionId v3 = VersionId::generate();
  const VersionId v4 = VersionId::generate();
  EXPECT_EQ(add_version(b_, node, v3, v1), ApplyOutcome::kConflicted);
  EXPECT_EQ(add_version(b_, node, v4, v1), ApplyOutcome::kConflicted);
  EXPECT_EQ(this->node(node).current_version_id, v2);
  EXPECT_FALSE(must(core::db::get_file_version(db(), v3), "v3")->is_current);
  const auto rows = conflicts();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.conflict_type, ConflictType::kConcurrentEdit);
    EXPECT_EQ(row.local_version_id, v2);
  }
  EXPECT_EQ(rows[0].remote_version_id, v3);
  EXPECT_EQ(rows[1].remote_version_id, v4);

  // The current version itself again decides nothing.
  EXPECT_EQ(version_decision(db(), drive_id(), this->node(node), std::nullopt, v2, 60),
            (VersionDecision{}));
}

TEST_F(Conflicts, VersionBringsBackADeletedNode) {
  const NodeId node = folder("f");
  const VersionId local = local_version(node);
  exec("UPDATE nodes SET deleted_at = 70, trashed_at = 60 WHERE id = '" + node.to_string() + "'");
  // Read after the setup, so the +2 below counts only what the remote version causes.
  const std::int64_t revision = this->node(node).revision;
  const VersionId remote = VersionId::generate();
  // remote does not build on local, the current version. It still becomes current here, because
  // the node was deleted, and the displaced local version is kept in the conflict row.
  EXPECT_EQ(add_version(a_, node, remote, std::nullopt), ApplyOutcome::kConflicted);
  const auto row = this->node(node);
  EXPECT_FALSE(row.deleted_at);
  EXPECT_FALSE(row.trashed_at);
  EXPECT_EQ(row.current_version_id, remote);
  EXPECT_EQ(row.revision, revision + 2);  // undeleted, then a new current version
  const auto rows = conflicts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].conflict_type, ConflictType::kDeleteVsEdit);
  EXPECT_EQ(rows[0].local_version_id, local);
  EXPECT_EQ(rows[0].remote_version_id, remote);

  // Trashed again and edited again while that conflict is open: no second row.
  exec("UPDATE nodes SET trashed_at = 80 WHERE id = '" + node.to_string() + "'");
  EXPECT_EQ(add_version(a_, node, VersionId::generate(), remote), ApplyOutcome::kConflicted);
  EXPECT_EQ(conflicts().size(), 1u);
}

TEST_F(Conflicts, DeletionKeepsAnUnjournalledLocalEdit) {
  const NodeId node = folder("f");
  const VersionId local = local_version(node);
  EXPECT_TRUE(must(has_unjournaled_local_edit(db(), drive_id(), this->node(node)), "edit"));
  const auto entry = put(a_, OperationType::kNodeDeleted, node.to_string(), of_node(node, 9));
  EXPECT_EQ(apply::apply_entry(db(), session(), entry), ApplyOutcome::kConflicted);
  // The entry counts as applied although the node was kept, so it is not left pending.
  EXPECT_TRUE(applied(entry));
  const auto row = this->node(node);
  EXPECT_FALSE(row.deleted_at);
  EXPECT_EQ(row.current_version_id, local);
  const auto rows = conflicts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].conflict_type, ConflictType::kDeleteVsEdit);
  EXPECT_EQ(rows[0].local_version_id, local);
  EXPECT_FALSE(rows[0].remote_version_id);

  // Once any device announced that version, a deletion goes through.
  put(b_, OperationType::kVersionAdded, local.to_string(), "{}");
  // The entry was stored but not applied, and its payload is just an empty object. A version_added
  // entry with this object id is enough to count the version as announced.
  EXPECT_FALSE(must(has_unjournaled_local_edit(db(), drive_id(), this->node(node)), "edit"));
  EXPECT_EQ(apply(a_, OperationType::kNodeTrashed, node.to_string(), of_node(node, 9)),
            ApplyOutcome::kApplied);
  EXPECT_TRUE(this->node(node).trashed_at);
  EXPECT_EQ(conflicts().size(), 1u);
}

TEST_F(Conflicts, StaleRenamesAndMovesAreSettledByEntryHash) {
  const NodeId node = folder("f");
  exec("UPDATE nodes SET revision = 4 WHERE id = '" + node.to_string() + "'");
  const auto row = this->node(node);
  // Decides as device b_ on a snapshot of the row at revision 4, so revision 5 is up to date and 4
  // or less is stale.
  const auto decide = [&](std::int64_t revision, const journal::Hash& hash) {
    return must(metadata_decision(db(), drive_id(), row, OperationType::kNodeRenamed, revision,
                                  hash, b_.text(), ConflictType::kRenameDivergence, 90),
                "decision");
  };
  journal::Hash low{};
  journal::Hash high{};
  high.fill(0xff);

  EXPECT_EQ(decide(5, high), (MetadataDecision{.apply = true, .conflict = false}));
  EXPECT_TRUE(conflicts().empty());
  // Stale, and no other device renamed the node: applied, but still recorded.
  EXPECT_EQ(decide(4, high), (MetadataDecision{.apply = true, .conflict = true}));

  // Another device's rename of the node: the lower hash wins, unsigned, from the first byte; an
  // entry of the deciding device itself does not count.
  const auto other = put(a_, OperationType::kNodeRenamed, node.to_string(), "{}");
  put(b_, OperationType::kNodeRenamed, node.to_string(), "{}");
  // The hash one below and one above, as 256-bit big-endian numbers.
  const auto step = [](journal::Hash hash, int delta) {
    // Works from the last byte, as in written arithmetic. A byte that leaves the range 0 to 255
    // wraps and passes the borrow or carry on: 01 00 minus one gives ff in the last byte, then 00
    // before it. The loop ends at the first byte that stays in range.
    for (auto byte = hash.rbegin(); byte != hash.rend(); ++byte) {
      const int value = *byte + delta;
      *byte = static_cast<std::uint8_t>(value & 0xff);
      if (value >= 0 && value <= 0xff) break;
    }
    return hash;
  };
  const journal::Hash just_below = step(other.entry_hash, -1);
  const journal::Hash just_above = step(other.entry_hash, +1);
  EXPECT_EQ(decide(4, low), (MetadataDecision{.apply = true, .conflict = true}));
  EXPECT_EQ(decide(4, just_below), (MetadataDecision{.apply = true, .conflict = true}));
  // An equal hash does not win: the comparison is strict, and only a lower hash lets a stale
  // rename through once another device has renamed the node.
  EXPECT_EQ(decide(4, other.entry_hash), (MetadataDecision{.apply = false, .conflict = true}));
  EXPECT_EQ(decide(3, just_above), (MetadataDecision{.apply = false, .conflict = true}));
  // Five stale decisions share one row: while the conflict is open, later ones reuse it.
  EXPECT_EQ(conflicts_of(ConflictType::kRenameDivergence, node), 1);

  // Moves are judged against moves only.
  EXPECT_EQ(must(metadata_decision(db(), drive_id(), row, OperationType::kNodeMoved, 4, high,
                                   b_.text(), ConflictType::kMoveDivergence, 90),
                 "move"),
            (MetadataDecision{.apply = true, .conflict = true}));
  // No other device has moved the node, and a's rename does not count here, so even the highest
  // hash was applied. The move gets a conflict row of its own type.
  EXPECT_EQ(conflicts_of(ConflictType::kMoveDivergence, node), 1);
}

TEST_F(Conflicts, StaleRenameEntryIsAppliedOrWithheld) {
  const NodeId node = folder("f");
  exec("UPDATE nodes SET revision = 4 WHERE id = '" + node.to_string() + "'");
  EXPECT_EQ(apply(a_, OperationType::kNodeRenamed, node.to_string(), renamed(node, 5)),
            ApplyOutcome::kApplied);
  EXPECT_EQ(this->node(node).revision, 5);
  EXPECT_EQ(this->node(node).name_encrypted, base::Bytes(40, 9));
  // Both renames write the same 40 bytes, so the name is set to a single zero byte to show whether
  // b's rename reached the row.
  exec("UPDATE nodes SET name_encrypted = x'00' WHERE id = '" + node.to_string() + "'");

  // b's rename made at revision 4 competes with a's entry.
  const auto entry = put(b_, OperationType::kNodeRenamed, node.to_string(), renamed(node, 4));
  const auto theirs =
      must(store_rows::entry_by_seq(db(), drive_id(), a_.text(), 1), "a's rename").value();
  // The ids are random, so the hashes and the winner differ between runs. The expected side is
  // worked out with the same byte-by-byte comparison; the outcome is kConflicted either way.
  const bool wins = std::ranges::lexicographical_compare(entry.entry_hash, theirs.entry_hash);
  EXPECT_EQ(apply::apply_entry(db(), session(), entry), ApplyOutcome::kConflicted);
  EXPECT_EQ(this->node(node).name_encrypted, wins ? base::Bytes(40, 9) : base::Bytes{0});
  EXPECT_EQ(conflicts_of(ConflictType::kRenameDivergence, node), 1);
}

TEST_F(Conflicts, NameCollisionsNeedALiveSiblingWithTheSameToken) {
  const NodeId first = NodeId::generate();
  const NodeId second = NodeId::generate();
  EXPECT_EQ(apply(a_, OperationType::kNodeCreated, first.to_string(), created(first, root(), 3)),
            ApplyOutcome::kApplied);
  EXPECT_EQ(apply(b_, OperationType::kNodeCreated, second.to_string(), created(second, root(), 3)),
            ApplyOutcome::kConflicted);
  EXPECT_EQ(conflicts_of(ConflictType::kNameCollision, second), 1);
  EXPECT_EQ(conflicts_of(ConflictType::kNameCollision, first), 0);
  EXPECT_EQ(must(name_collision(db(), drive_id(), root(), base::Bytes(32, 3), second, 5), "again"),
            true);
  EXPECT_EQ(conflicts_of(ConflictType::kNameCollision, second), 1);

  // With both holders trashed the token is free again, although their rows still exist.
  exec("UPDATE nodes SET trashed_at = 5 WHERE id IN ('" + first.to_string() + "', '" +
       second.to_string() + "')");
  const NodeId third = NodeId::generate();
  EXPECT_EQ(apply(b_, OperationType::kNodeCreated, third.to_string(), created(third, root(), 3)),
            ApplyOutcome::kApplied);
  // third is now live under the root with this token, so a full query would match. Each false
  // comes from the argument left out.
  EXPECT_FALSE(must(name_collision(db(), drive_id(), std::nullopt, base::Bytes(32, 3), first, 5),
                    "no parent"));
  EXPECT_FALSE(must(name_collision(db(), drive_id(), root(), std::nullopt, first, 5), "no token"));
  EXPECT_EQ(conflicts().size(), 1u);
}

TEST_F(Conflicts, RevokedWritesReuseAnOpenConflict) {
  const NodeId node = folder("f");
  ASSERT_TRUE(record_revoked_write(db(), drive_id(), node, 5));
  ASSERT_TRUE(record_revoked_write(db(), drive_id(), node, 6));
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, node), 1);
  const auto open = must(
      store_rows::open_conflict(db(), drive_id(), node, ConflictType::kRevokedDeviceWrite), "open");
  // Reuse depends on the conflict being open. Once resolved, it no longer absorbs new writes, so
  // the next one adds a second row; conflicts_of counts both.
  ASSERT_TRUE(
      store_rows::resolve_conflict(db(), *open, contracts::enums::ResolutionType::kKeptLocal, 7));
  ASSERT_TRUE(record_revoked_write(db(), drive_id(), node, 8));
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, node), 2);
  EXPECT_TRUE(must(node_exists(db(), node), "exists"));
  EXPECT_FALSE(must(node_exists(db(), NodeId::generate()), "absent"));
}

}  // namespace
}  // namespace tamblorix::sync::conflict
