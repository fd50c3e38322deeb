// Conflict decisions, run inside the apply step's transaction.

#include "tamblorix/sync/conflict.hpp"

#include <algorithm>

#include "store_rows_detail.hpp"
#include "tamblorix/core/merge_records.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::conflict {
namespace {

using error::SyncError;
using store_rows::detail::lift;

// Records a conflict of `type` for `node` unless one is open already.
Result<void> record_unless_open(Db& db, const DriveId& drive, const NodeId& node, ConflictType type,
                                const std::optional<VersionId>& local,
                                const std::optional<VersionId>& remote, std::int64_t now) {
  // One open row per node and type is enough here; when it exists, the `local` and `remote` of
  // this call are not stored.
  if (TRY(store_rows::open_conflict(db, drive, node, type))) return {};
  TRY(store_rows::insert_conflict(db, drive, node, type, local, remote, now));
  return {};
}

}  // namespace

Result<bool> node_exists(Db& db, const NodeId& node) {
  auto found = core::db::has_node_row(db, node);
  if (!found) return std::unexpected(SyncError::from_drive(std::move(found).error()));
  return *found;
}

Result<void> undelete_node(Db& db, const NodeId& node, std::int64_t now) {
  return lift(core::db::revive_node(db, node, now));
}

Result<bool> name_collision(Db& db, const DriveId& drive, const std::optional<NodeId>& parent,
                            const std::optional<Bytes>& search_token, const NodeId& node,
                            std::int64_t now) {
  // Without a parent or a token there is nothing to compare, so the node counts as free of
  // collisions and no row is written.
  if (!parent || !search_token) return false;
  if (!TRY(lift(core::db::live_sibling_has_token(db, drive, *parent, *search_token, node)))) {
    return false;
  }
  // The answer is true even when the collision was already open and this call adds no row.
  TRY(record_unless_open(db, drive, node, ConflictType::kNameCollision, std::nullopt, std::nullopt,
                         now));
  return true;
}

Result<VersionDecision> version_decision(Db& db, const DriveId& drive, const NodeRow& node,
                                         const std::optional<VersionId>& incoming_parent,
                                         const VersionId& incoming, std::int64_t now) {
  // Tested before any version comparison, so an edit to a trashed or deleted node is a conflict
  // even when it builds directly on the current version. The edit wins: the node is revived and
  // the incoming version becomes current. `node` is the row as read earlier and still shows the
  // old marks afterwards.
  if (node.trashed_at || node.deleted_at) {
    TRY(undelete_node(db, node.id, now));
    TRY(record_unless_open(db, drive, node.id, ConflictType::kDeleteVsEdit, node.current_version_id,
                           incoming, now));
    return VersionDecision{.make_current = true, .conflict = true};
  }
  if (!node.current_version_id) return VersionDecision{.make_current = true, .conflict = false};
  // The incoming version was made on top of what is current here, so it simply follows it. With V2
  // current, V3 with parent V2 is taken without a conflict, while V3 with parent V1, or with no
  // parent, goes on to the checks below.
  if (incoming_parent && *incoming_parent == *node.current_version_id) {
    return VersionDecision{.make_current = true, .conflict = false};
  }
  // The version is already the current one, so meeting it again must not be recorded as an edit
  // concurrent with itself.
  if (incoming == *node.current_version_id) return VersionDecision{};
  // Concurrent edits are each worth a row of their own: the user chooses among all of them.
  TRY(store_rows::insert_conflict(db, drive, node.id, ConflictType::kConcurrentEdit,
                                  node.current_version_id, incoming, now));
  // The local version stays current until the conflict is settled; the row just written holds both
  // ids.
  return VersionDecision{.make_current = false, .conflict = true};
}

Result<bool> has_unjournaled_local_edit(Db& db, const DriveId& drive, const NodeRow& node) {
  if (!node.current_version_id) return false;
  // A version counts as announced once the drive's journal holds a version-added entry with its id
  // as the object, whichever device wrote it. Without one, the current version is known only
  // locally.
  const bool announced = TRY(store_rows::entry_exists_for_object(
      db, drive, contracts::enums::as_str(OperationType::kVersionAdded),
      node.current_version_id->to_string()));
  return !announced;
}

Result<bool> deletion_decision(Db& db, const DriveId& drive, const NodeRow& node,
                               std::int64_t now) {
  // A deletion conflicts only with an edit that no journal entry has announced; otherwise false is
  // returned and nothing is written.
  if (!TRY(has_unjournaled_local_edit(db, drive, node))) return false;
  // The remote side is left empty because a deletion brings no version of its own.
  TRY(record_unless_open(db, drive, node.id, ConflictType::kDeleteVsEdit, node.current_version_id,
                         std::nullopt, now));
  return true;
}

Result<MetadataDecision> metadata_decision(Db& db, const DriveId& drive, const NodeRow& node,
                                           OperationType operation, std::int64_t revision,
                                           const journal::Hash& entry_hash,
                                           std::string_view device_id, ConflictType type,
                                           std::int64_t now) {
  // Strictly greater: with the node at revision 4, an incoming 5 applies without a conflict, while
  // an incoming 4 or 3 goes on to the hash comparison.
  if (revision > node.revision) return MetadataDecision{.apply = true, .conflict = false};
  // The change was made without knowing the local state. All devices must settle on the same
  // winner without talking to each other: the entry hash, the same everywhere, decides.
  const auto others = TRY(store_rows::entries_for_object_excluding_device(
      db, drive, contracts::enums::as_str(operation), node.id.to_string(), device_id));
  // The lower hash wins, so one beginning 0x10 beats one beginning 0x20, and an equal hash does
  // not apply. Only the last entry returned is compared. With no entry left after excluding
  // `device_id`, the change applies, but it is still reported as a conflict.
  const bool apply =
      others.empty() || std::ranges::lexicographical_compare(entry_hash, others.back().entry_hash);
  // Recorded whichever side wins, so that a losing change leaves a trace as well.
  TRY(record_unless_open(db, drive, node.id, type, std::nullopt, std::nullopt, now));
  return MetadataDecision{.apply = apply, .conflict = true};
}

Result<void> record_revoked_write(Db& db, const DriveId& drive, const NodeId& node,
                                  std::int64_t now) {
  // Needs a transaction opened by the caller: the sweep commits its group first, then begins a
  // separate one around this call. The node may be the root folder when the entry names nothing
  // known here, so several such entries can share one open row.
  return record_unless_open(db, drive, node, ConflictType::kRevokedDeviceWrite, std::nullopt,
                            std::nullopt, now);
}

}  // namespace tamblorix::sync::conflict
