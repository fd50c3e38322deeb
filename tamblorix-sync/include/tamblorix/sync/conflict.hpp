#pragma once

// Conflict decisions: when a remote entry touches a node this device has changed as well,
// nothing is merged. Each decision says whether the remote change takes effect and records a
// conflict row for the user to resolve later.
//
// Every function runs inside the caller's catalogue transaction (the apply step's), so a
// conflict row written here goes away with the entry when that transaction rolls back. Conflict
// rows are created with detected_at = `now` as the caller passes it. Failures are returned as
// they come: `db` from the sync tables and the statements here, `drive` from the core's reads.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/sync/error.hpp"
#include "tamblorix/sync/journal.hpp"

namespace tamblorix::sync::conflict {

using base::Bytes;
using contracts::enums::ConflictType;
using contracts::enums::OperationType;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::VersionId;
using core::db::Db;
using core::db::NodeRow;
using error::Result;

struct VersionDecision {
  bool make_current = false;  // the new version becomes the node's current one
  bool conflict = false;      // a conflict row was written

  friend bool operator==(const VersionDecision&, const VersionDecision&) = default;
};

struct MetadataDecision {
  bool apply = false;     // the rename or move is made
  bool conflict = false;  // a conflict was recorded, or an open one of that type found

  friend bool operator==(const MetadataDecision&, const MetadataDecision&) = default;
};

// True when the node has a row, trashed or deleted ones included. Failure: drive.
[[nodiscard]] Result<bool> node_exists(Db& db, const NodeId& node);

// Takes the node out of the trash and out of deletion (revision + 1), whatever it was; no row
// changed is no error. Failure: db.
[[nodiscard]] Result<void> undelete_node(Db& db, const NodeId& node, std::int64_t now);

// Whether the new node `node` has a live sibling under `parent` with the same search token; on
// a collision a name_collision conflict is recorded for `node` (not the older sibling) unless
// one is open. No parent or no token: never a collision, and nothing is read.
[[nodiscard]] Result<bool> name_collision(Db& db, const DriveId& drive,
                                          const std::optional<NodeId>& parent,
                                          const std::optional<Bytes>& search_token,
                                          const NodeId& node, std::int64_t now);

// A remote version `incoming` made on top of `incoming_parent`, for the node `node`:
// - a trashed or deleted node is brought back, takes the version, and gets a delete_vs_edit
//   conflict (unless one is open) naming its current version and the new one;
// - a node without a current version, or a version made on top of the current one, takes it;
// - the current version itself again changes nothing;
// - anything else is concurrent: a concurrent_edit row every time, the local version stays.
[[nodiscard]] Result<VersionDecision> version_decision(
    Db& db, const DriveId& drive, const NodeRow& node,
    const std::optional<VersionId>& incoming_parent, const VersionId& incoming, std::int64_t now);

// True when the node's current version was never announced by a version_added entry of any
// device: a local edit the other devices cannot know of. No current version: false.
[[nodiscard]] Result<bool> has_unjournaled_local_edit(Db& db, const DriveId& drive,
                                                      const NodeRow& node);

// A remote trash or deletion: refused (true) when it would throw away an unjournalled local
// edit, recording delete_vs_edit with that version unless one is open; the caller then leaves
// the node as it is.
[[nodiscard]] Result<bool> deletion_decision(Db& db, const DriveId& drive, const NodeRow& node,
                                             std::int64_t now);

// A remote rename or move (`operation`) made at `revision` by the device `device_id`, in the
// entry whose hash is `entry_hash`. A revision above the node's applies without conflict.
// Otherwise the change was made without knowing the local state: a conflict of `type` is
// recorded (unless open) and the change applies only when no other device (this one included)
// has an entry of `operation` for the node, or when `entry_hash` sorts strictly below the hash
// of the last such entry (unsigned, first byte first); equal hashes do not apply.
[[nodiscard]] Result<MetadataDecision> metadata_decision(
    Db& db, const DriveId& drive, const NodeRow& node, OperationType operation,
    std::int64_t revision, const journal::Hash& entry_hash, std::string_view device_id,
    ConflictType type, std::int64_t now);

// A write by a revoked device concerning `node`: a revoked_device_write conflict unless one is
// open. Failure: db.
[[nodiscard]] Result<void> record_revoked_write(Db& db, const DriveId& drive, const NodeId& node,
                                                std::int64_t now);

}  // namespace tamblorix::sync::conflict
