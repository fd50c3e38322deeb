#pragma once

// Catalogue rows of nodes, file_versions and file_chunks, and the bounded walk over a subtree.
// Each function runs one statement, opens no transaction and does not check that a row belongs
// to the drive being worked on: its callers do both. Sealed columns travel as opaque bytes.
//
// Bookkeeping: statements that change a node's name, parent, trash state, deletion or current
// version set updated_at and add 1 to revision; favourite and pinned-offline changes set
// updated_at only; a sync-state change touches neither.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

// The own identifier of a file_chunks row.
using ChunkId = contracts::ids::Id<struct ChunkIdTag>;

// Subtree walks stop this many levels below their node, so a damaged tree (a parent cycle)
// cannot make them run without end.
inline constexpr int kMaxTreeDepth = 4096;

struct NodeRow {
  contracts::ids::NodeId id{};
  contracts::ids::DriveId drive_id{};
  std::optional<contracts::ids::NodeId> parent_id{};  // empty only for a drive's root folder
  contracts::enums::NodeType node_type = contracts::enums::NodeType::kFile;
  Bytes name_encrypted{};
  std::optional<Bytes> name_search_token{};
  std::optional<Bytes> meta_encrypted{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> accessed_at{};
  std::optional<std::int64_t> trashed_at{};
  std::optional<std::int64_t> deleted_at{};
  std::optional<contracts::ids::VersionId> current_version_id{};
  bool favourite = false;
  bool pinned_offline = false;
  contracts::enums::SyncState sync_state = contracts::enums::SyncState::kLocalOnly;
  Bytes metadata_key_wrapped{};
  std::int64_t revision = 0;

  friend bool operator==(const NodeRow&, const NodeRow&) = default;
};

struct VersionRow {
  contracts::ids::VersionId id{};
  contracts::ids::NodeId node_id{};
  std::int64_t version_number = 1;
  std::int64_t size_bytes = 0;
  Bytes content_hash{};
  std::optional<contracts::ids::ObjectId> manifest_object_id{};
  Bytes content_key_wrapped{};
  std::int64_t created_at = 0;
  std::optional<contracts::ids::DeviceId> device_id{};
  std::optional<contracts::ids::VersionId> parent_version_id{};
  contracts::enums::ChangeType change_type = contracts::enums::ChangeType::kCreated;
  std::optional<Bytes> comment_encrypted{};
  bool is_current = false;
  std::optional<std::int64_t> deleted_at{};

  friend bool operator==(const VersionRow&, const VersionRow&) = default;
};

struct ChunkRow {
  ChunkId id{};
  contracts::ids::VersionId version_id{};
  std::int64_t chunk_index = 0;
  std::int64_t plaintext_size = 0;
  std::int64_t ciphertext_size = 0;
  Bytes ciphertext_hash{};
  contracts::ids::ObjectId object_id{};
  std::string compression_type = "none";  // free text, not an enumeration
  std::int64_t created_at = 0;

  friend bool operator==(const ChunkRow&, const ChunkRow&) = default;
};

// --- Reads of nodes ---

// Empty when no row has that id.
[[nodiscard]] Result<std::optional<NodeRow>> get_node(Db& db, const contracts::ids::NodeId& id);
// The earliest-created parentless folder of the drive that is not deleted (a trashed root is
// still found); none is "drive_corrupt"/"drive:no_root_node".
[[nodiscard]] Result<contracts::ids::NodeId> root_node_id(Db& db,
                                                          const contracts::ids::DriveId& drive_id);
// Live children of `parent` (of nothing: the parentless nodes), by node_type text, then newest
// updated_at first.
[[nodiscard]] Result<std::vector<NodeRow>> list_child_nodes(
    Db& db, const contracts::ids::DriveId& drive_id,
    const std::optional<contracts::ids::NodeId>& parent_id);
// A child as a folder listing reads it, with the size of its current version (empty when it
// has none or that version's row is missing). Its parent is the one asked for, and it is neither
// trashed nor deleted. The sealed name and the wrapped key are borrowed from the statement:
// valid only during the call that is handed the view.
struct ChildView {
  contracts::ids::NodeId id{};
  contracts::enums::NodeType node_type = contracts::enums::NodeType::kFile;
  ByteView name_encrypted{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<contracts::ids::VersionId> current_version_id{};
  bool favourite = false;
  bool pinned_offline = false;
  contracts::enums::SyncState sync_state = contracts::enums::SyncState::kLocalOnly;
  ByteView metadata_key_wrapped{};
  std::int64_t revision = 0;
  std::optional<std::int64_t> current_size{};
};
using ChildVisitor = std::function<Result<void>(const ChildView&)>;
// The rows of list_child_nodes, in its order, each with its current version's size, read in one
// statement and handed to `visit` as they are read, so that a folder of many children is never
// held as rows. A row that does not decode fails the call; an error `visit` returns stops the
// statement and is returned unchanged.
[[nodiscard]] Result<void> for_each_child_sized(
    Db& db, const contracts::ids::DriveId& drive_id,
    const std::optional<contracts::ids::NodeId>& parent_id, const ChildVisitor& visit);
// Trashed, not deleted nodes of the drive, newest trash time first.
[[nodiscard]] Result<std::vector<NodeRow>> list_trashed_nodes(
    Db& db, const contracts::ids::DriveId& drive_id);
// The node and its descendants down to kMaxTreeDepth levels, by ascending depth (the node
// first); trashed and deleted nodes included. Empty when no row has that id.
[[nodiscard]] Result<std::vector<contracts::ids::NodeId>> subtree_node_ids(
    Db& db, const contracts::ids::NodeId& id);

// How SQLite runs list_child_nodes, list_child_nodes_sized, root_node_id and subtree_node_ids
// with these arguments: the detail text of each step of EXPLAIN QUERY PLAN, in order. For checks
// that they reach nodes through an index that does not lead to every node of the drive.
[[nodiscard]] Result<std::vector<std::string>> child_listing_plan(
    Db& db, const contracts::ids::DriveId& drive_id,
    const std::optional<contracts::ids::NodeId>& parent_id);
[[nodiscard]] Result<std::vector<std::string>> sized_listing_plan(
    Db& db, const contracts::ids::DriveId& drive_id,
    const std::optional<contracts::ids::NodeId>& parent_id);
[[nodiscard]] Result<std::vector<std::string>> root_lookup_plan(
    Db& db, const contracts::ids::DriveId& drive_id);
[[nodiscard]] Result<std::vector<std::string>> subtree_walk_plan(Db& db,
                                                                 const contracts::ids::NodeId& id);

// --- Writes of nodes ---

[[nodiscard]] Result<void> insert_node(Db& db, const NodeRow& row);
[[nodiscard]] Result<void> update_node_name(Db& db, const contracts::ids::NodeId& id,
                                            std::span<const std::uint8_t> name_encrypted,
                                            std::span<const std::uint8_t> name_search_token,
                                            std::int64_t now);
// The same for a name without a search token: the token column becomes NULL.
[[nodiscard]] Result<void> update_node_name(Db& db, const contracts::ids::NodeId& id,
                                            std::span<const std::uint8_t> name_encrypted,
                                            std::nullopt_t no_search_token, std::int64_t now);
[[nodiscard]] Result<void> update_node_parent(Db& db, const contracts::ids::NodeId& id,
                                              const contracts::ids::NodeId& parent_id,
                                              std::int64_t now);
[[nodiscard]] Result<void> set_node_favourite(Db& db, const contracts::ids::NodeId& id,
                                              bool favourite, std::int64_t now);
[[nodiscard]] Result<void> set_node_pinned_offline(Db& db, const contracts::ids::NodeId& id,
                                                   bool pinned, std::int64_t now);
[[nodiscard]] Result<void> set_node_sync_state(Db& db, const contracts::ids::NodeId& id,
                                               contracts::enums::SyncState state);
// Where a file stands against the upload target, from the objects of its current version:
// "synced" once every one of them is uploaded (or verified), "local_only" while one is not. Only
// files in one of those two states change; remote, conflicted and failed states are another
// matter's. refresh_node_sync_state judges one node (after its current version changed);
// mark_synced_holding judges the nodes whose current version holds `object` (after it was
// uploaded) and returns how many became synced.
[[nodiscard]] Result<void> refresh_node_sync_state(Db& db, const contracts::ids::NodeId& id);
[[nodiscard]] Result<std::uint64_t> mark_synced_holding(Db& db,
                                                        const contracts::ids::ObjectId& object);
// One node only; an empty time takes it out of the trash.
[[nodiscard]] Result<void> set_node_trashed(Db& db, const contracts::ids::NodeId& id,
                                            std::optional<std::int64_t> trashed_at,
                                            std::int64_t now);
// Marks the node deleted and clears its current version.
[[nodiscard]] Result<void> set_node_deleted(Db& db, const contracts::ids::NodeId& id,
                                            std::int64_t now);
// Trashes, at `now`, every node of the subtree that is neither trashed nor deleted; nodes
// already trashed keep their earlier time. Returns how many it trashed.
[[nodiscard]] Result<std::uint64_t> trash_subtree(Db& db, const contracts::ids::NodeId& id,
                                                  std::int64_t now);
// Takes out of the trash exactly the subtree nodes trashed at `trashed_at` (the time of the
// node being restored) that are not deleted. Returns how many.
[[nodiscard]] Result<std::uint64_t> restore_subtree(Db& db, const contracts::ids::NodeId& id,
                                                    std::int64_t trashed_at, std::int64_t now);
[[nodiscard]] Result<void> set_node_current_version(
    Db& db, const contracts::ids::NodeId& id,
    const std::optional<contracts::ids::VersionId>& version_id, std::int64_t now);

// --- Versions and chunks ---

[[nodiscard]] Result<void> insert_file_version(Db& db, const VersionRow& row);
// Empty when no row has that id.
[[nodiscard]] Result<std::optional<VersionRow>> get_file_version(
    Db& db, const contracts::ids::VersionId& id);
// Highest version number first, deleted-marked versions included.
[[nodiscard]] Result<std::vector<VersionRow>> list_versions_for_node(
    Db& db, const contracts::ids::NodeId& node_id);
// One more than the highest number any version of the node ever had (deleted-marked included);
// 1 for a node without versions.
[[nodiscard]] Result<std::int64_t> next_version_number(Db& db,
                                                       const contracts::ids::NodeId& node_id);
[[nodiscard]] Result<void> clear_current_version_flags(Db& db,
                                                       const contracts::ids::NodeId& node_id);
// Deletes the node's versions (their chunks go with them); returns how many. Fails with a
// foreign-key violation while another node's version names one of them as its parent.
[[nodiscard]] Result<std::uint64_t> delete_versions_for_node(Db& db,
                                                             const contracts::ids::NodeId& node_id);
// Clears parent_version_id in versions of other nodes that name a version of this node, so the
// node's versions can be deleted; returns how many links it cleared. Nothing is run when the
// node has no versions (the clearing scans every version row).
[[nodiscard]] Result<std::uint64_t> clear_links_to_versions_of_node(
    Db& db, const contracts::ids::NodeId& node_id);
// One entry per reference: every chunk object of every version, then every manifest object.
// An object referenced twice is listed twice. Read it before the versions are deleted.
[[nodiscard]] Result<std::vector<contracts::ids::ObjectId>> object_ids_for_node(
    Db& db, const contracts::ids::NodeId& node_id);
[[nodiscard]] Result<void> insert_file_chunk(Db& db, const ChunkRow& row);
// In chunk order.
[[nodiscard]] Result<std::vector<ChunkRow>> chunks_for_version(
    Db& db, const contracts::ids::VersionId& version_id);

}  // namespace tamblorix::core::db
