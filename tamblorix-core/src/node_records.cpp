/*
 * Reads and writes the rows of nodes, file_versions and file_chunks, turning them into structs and
 * back. Column lists are macros shared by the SELECT and INSERT statements, and the decoders read
 * those columns by position, so list, decoder and bound values must change together. One recursive
 * subtree walk serves the listing of descendants as well as trashing and restoring. No function
 * here opens a transaction or checks that a change makes sense for the tree: callers do both first
 * and combine several calls where one operation needs them.
 */
#include "tamblorix/core/node_records.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::ChangeType;
using contracts::enums::NodeType;
using contracts::enums::SyncState;
using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::VersionId;

// Eighteen columns whose order is a contract: decode_node reads them by index from 0 (id) to 17
// (revision), and insert_node binds ?1 to ?18 in the same order. A column added in the middle
// shifts every index after it.
#define NODE_COLUMNS                                                                             \
  "id, drive_id, parent_id, node_type, name_encrypted, name_search_token, meta_encrypted, "      \
  "created_at, updated_at, accessed_at, trashed_at, deleted_at, current_version_id, favourite, " \
  "pinned_offline, sync_state, metadata_key_wrapped, revision"
// Fourteen columns, matched by indexes 0 to 13 in decode_version and by ?1 to ?14 in
// insert_file_version.
#define VERSION_COLUMNS                                                          \
  "id, node_id, version_number, size_bytes, content_hash, manifest_object_id, "  \
  "content_key_wrapped, created_at, device_id, parent_version_id, change_type, " \
  "comment_encrypted, is_current, deleted_at"
// Nine columns, matched by indexes 0 to 8 in decode_chunk and by ?1 to ?9 in insert_file_chunk.
#define CHUNK_COLUMNS                                                                          \
  "id, version_id, chunk_index, plaintext_size, ciphertext_size, ciphertext_hash, object_id, " \
  "compression_type, created_at"

// The node ?1 and its descendants, following parent_id only, at most kMaxTreeDepth levels down.
#define SUBTREE                                                                                 \
  "WITH RECURSIVE subtree(id, depth) AS ( SELECT id, 0 FROM nodes WHERE id = ?1 UNION ALL "     \
  "SELECT n.id, s.depth + 1 FROM nodes n JOIN subtree s ON n.parent_id = s.id WHERE s.depth < " \
  "4096 ) "
// The depth bound is also what ends the walk if parent links form a loop, since UNION ALL keeps
// repeated rows. A row at depth 4095 still adds its children at 4096, and those add none.
static_assert(kMaxTreeDepth == 4096, "the subtree statement spells the depth bound out");
// Ordering by depth puts the starting node first, then its children, then theirs.
#define SUBTREE_IDS SUBTREE "SELECT id FROM subtree ORDER BY depth"

// `parent_id IS ?2` matches a null parent too and, unlike an OR of the two cases, lets the
// parent index serve the lookup instead of a scan of every node of the drive.
#define CHILDREN                                                                           \
  "SELECT " NODE_COLUMNS                                                                   \
  " FROM nodes WHERE drive_id = ?1 AND parent_id IS ?2 AND trashed_at IS NULL AND deleted_at " \
  "IS NULL ORDER BY node_type, updated_at DESC"

// The listing as the folder view needs it: the columns it shows of each child, with the size of
// its current version read in the same statement rather than by one lookup per child. A current
// version whose row is missing gives no size, as the lookup would.
#define CHILDREN_SIZED                                                                          \
  "SELECT n.id, n.node_type, n.name_encrypted, n.created_at, n.updated_at, "                    \
  "n.current_version_id, n.favourite, n.pinned_offline, n.sync_state, n.metadata_key_wrapped, " \
  "n.revision, v.size_bytes FROM nodes n LEFT JOIN file_versions v ON v.id = "                  \
  "n.current_version_id WHERE n.drive_id = ?1 AND n.parent_id IS ?2 AND n.trashed_at IS NULL "  \
  "AND n.deleted_at IS NULL ORDER BY n.node_type, n.updated_at DESC"

// Result columns count from 0 while bound parameters count from 1, so ?3 of the insert is column 2
// here. The first column that can't be read as its type ends the decoding with that error, and no
// partly filled row gets out.
Result<NodeRow> decode_node(const Row& r) {
  NodeRow row;
  row.id = TRY(r.get<NodeId>(0));
  row.drive_id = TRY(r.get<DriveId>(1));
  // Null for a node at the top of the tree, which is how ROOT_LOOKUP finds the root.
  row.parent_id = TRY(r.get<std::optional<NodeId>>(2));
  row.node_type = TRY(r.get<NodeType>(3));
  row.name_encrypted = TRY(r.get<Bytes>(4));
  row.name_search_token = TRY(r.get<std::optional<Bytes>>(5));
  row.meta_encrypted = TRY(r.get<std::optional<Bytes>>(6));
  row.created_at = TRY(r.get<std::int64_t>(7));
  row.updated_at = TRY(r.get<std::int64_t>(8));
  row.accessed_at = TRY(r.get<std::optional<std::int64_t>>(9));
  row.trashed_at = TRY(r.get<std::optional<std::int64_t>>(10));
  row.deleted_at = TRY(r.get<std::optional<std::int64_t>>(11));
  row.current_version_id = TRY(r.get<std::optional<VersionId>>(12));
  row.favourite = TRY(r.get<bool>(13));
  row.pinned_offline = TRY(r.get<bool>(14));
  row.sync_state = TRY(r.get<SyncState>(15));
  row.metadata_key_wrapped = TRY(r.get<Bytes>(16));
  row.revision = TRY(r.get<std::int64_t>(17));
  return row;
}

// Indexes follow VERSION_COLUMNS. Columns that may be null are read as optionals, the others must
// hold a value.
Result<VersionRow> decode_version(const Row& r) {
  VersionRow row;
  row.id = TRY(r.get<VersionId>(0));
  row.node_id = TRY(r.get<NodeId>(1));
  row.version_number = TRY(r.get<std::int64_t>(2));
  row.size_bytes = TRY(r.get<std::int64_t>(3));
  row.content_hash = TRY(r.get<Bytes>(4));
  // A version may have no manifest object; object_ids_for_node leaves such versions out of its
  // manifest half.
  row.manifest_object_id = TRY(r.get<std::optional<ObjectId>>(5));
  row.content_key_wrapped = TRY(r.get<Bytes>(6));
  row.created_at = TRY(r.get<std::int64_t>(7));
  row.device_id = TRY(r.get<std::optional<DeviceId>>(8));
  row.parent_version_id = TRY(r.get<std::optional<VersionId>>(9));
  row.change_type = TRY(r.get<ChangeType>(10));
  row.comment_encrypted = TRY(r.get<std::optional<Bytes>>(11));
  row.is_current = TRY(r.get<bool>(12));
  row.deleted_at = TRY(r.get<std::optional<std::int64_t>>(13));
  return row;
}

Result<ChunkRow> decode_chunk(const Row& r) {
  ChunkRow row;
  row.id = TRY(r.get<ChunkId>(0));
  row.version_id = TRY(r.get<VersionId>(1));
  row.chunk_index = TRY(r.get<std::int64_t>(2));
  row.plaintext_size = TRY(r.get<std::int64_t>(3));
  row.ciphertext_size = TRY(r.get<std::int64_t>(4));
  row.ciphertext_hash = TRY(r.get<Bytes>(5));
  row.object_id = TRY(r.get<ObjectId>(6));
  // Kept as the stored text, so a value unknown to this code still decodes.
  row.compression_type = TRY(r.get<std::string>(7));
  row.created_at = TRY(r.get<std::int64_t>(8));
  return row;
}

}  // namespace

// A missing row is an empty optional and not an error. The lookup goes by id alone, so a node of
// another drive, or one trashed or deleted, is returned too; require_node adds the drive check.
Result<std::optional<NodeRow>> get_node(Db& db, const NodeId& id) {
  return db.query_optional("SELECT " NODE_COLUMNS " FROM nodes WHERE id = ?1", decode_node, id);
}

// The unary plus keeps SQLite from reaching the rows through an index on drive_id, which reads
// every node of the drive (a second or more in a drive of 100,000), and lets it take the few
// parentless rows from the parent index instead. It changes no value: the id is bound as text.
#define ROOT_LOOKUP                                                                          \
  "SELECT id FROM nodes WHERE +drive_id = ?1 AND parent_id IS NULL AND node_type = 'folder' " \
  "AND deleted_at IS NULL ORDER BY created_at LIMIT 1"

// If several rows qualify, the oldest folder by created_at is taken. None at all means a damaged
// drive, since the tree hangs from this node.
Result<NodeId> root_node_id(Db& db, const DriveId& drive_id) {
  auto root = TRY(db.query_optional(ROOT_LOOKUP, column<NodeId>(0), drive_id));
  if (!root) return std::unexpected(DriveError::drive_corrupt("drive:no_root_node"));
  return *root;
}

// An empty parent_id lists the nodes without a parent. Trashed and deleted children are left out;
// the rest are grouped by type, with the latest change first in each group.
Result<std::vector<NodeRow>> list_child_nodes(Db& db, const DriveId& drive_id,
                                              const std::optional<NodeId>& parent_id) {
  return db.query_all(CHILDREN, decode_node, drive_id, parent_id);
}

// Hands each child to the visitor as its row is read instead of collecting rows. The sealed name
// and wrapped key are views into the current row, so the visitor must use or copy them before it
// returns.
Result<void> for_each_child_sized(Db& db, const DriveId& drive_id,
                                  const std::optional<NodeId>& parent_id,
                                  const ChildVisitor& visit) {
  // The array order gives the parameter numbers: the drive is ?1 and the parent ?2.
  const Param params[] = {detail::to_param(drive_id), detail::to_param(parent_id)};
  TRY(db.run_with(CHILDREN_SIZED, params, [&](const Row& r) -> Result<void> {
    // Field by field: a TRY inside a braced initializer leaks under g++ 12.
    ChildView child;
    child.id = TRY(r.get<NodeId>(0));
    child.node_type = TRY(r.get<NodeType>(1));
    child.name_encrypted = TRY(r.get<ByteView>(2));
    child.created_at = TRY(r.get<std::int64_t>(3));
    child.updated_at = TRY(r.get<std::int64_t>(4));
    child.current_version_id = TRY(r.get<std::optional<VersionId>>(5));
    child.favourite = TRY(r.get<bool>(6));
    child.pinned_offline = TRY(r.get<bool>(7));
    child.sync_state = TRY(r.get<SyncState>(8));
    child.metadata_key_wrapped = TRY(r.get<ByteView>(9));
    child.revision = TRY(r.get<std::int64_t>(10));
    // The left join gives NULL when the version row is missing, hence the optional. Without a
    // current version there is nothing to read and the size stays unset.
    if (child.current_version_id) child.current_size = TRY(r.get<std::optional<std::int64_t>>(11));
    // An error from the visitor takes the same way out as a decoding error.
    return visit(child);
  }));
  return {};
}

// Runs the planner on the very macro the listing uses, so the plan can't drift from the real
// statement. SQLite puts the readable description in the fourth column, index 3.
Result<std::vector<std::string>> sized_listing_plan(Db& db, const DriveId& drive_id,
                                                    const std::optional<NodeId>& parent_id) {
  return db.query_all("EXPLAIN QUERY PLAN " CHILDREN_SIZED, column<std::string>(3), drive_id,
                      parent_id);
}

// The same for list_child_nodes: the text shows whether the parent index is used or the table is
// scanned.
Result<std::vector<std::string>> child_listing_plan(Db& db, const DriveId& drive_id,
                                                    const std::optional<NodeId>& parent_id) {
  return db.query_all("EXPLAIN QUERY PLAN " CHILDREN, column<std::string>(3), drive_id, parent_id);
}

// Descendants appear as rows of their own, because trash_subtree stamps each node: a trashed
// folder with two files gives three rows sharing one trashed_at. The latest trashed come first.
Result<std::vector<NodeRow>> list_trashed_nodes(Db& db, const DriveId& drive_id) {
  return db.query_all("SELECT " NODE_COLUMNS
                      " FROM nodes WHERE drive_id = ?1 AND trashed_at IS NOT NULL AND deleted_at "
                      "IS NULL ORDER BY trashed_at DESC",
                      decode_node, drive_id);
}

// The result includes id itself and also descendants that are trashed or deleted, as the walk
// filters on neither. An unknown id gives an empty list.
Result<std::vector<NodeId>> subtree_node_ids(Db& db, const NodeId& id) {
  return db.query_all(SUBTREE_IDS, column<NodeId>(0), id);
}

// Shows whether the unary plus in ROOT_LOOKUP still leads SQLite to the parent index.
Result<std::vector<std::string>> root_lookup_plan(Db& db, const DriveId& drive_id) {
  return db.query_all("EXPLAIN QUERY PLAN " ROOT_LOOKUP, column<std::string>(3), drive_id);
}

// Shows how each level of the walk finds its children: by an index on parent_id or by reading the
// whole table.
Result<std::vector<std::string>> subtree_walk_plan(Db& db, const NodeId& id) {
  return db.query_all("EXPLAIN QUERY PLAN " SUBTREE_IDS, column<std::string>(3), id);
}

// Values are bound by position, so two fields of the same type swapped here would compile and
// store each in the other's column.
Result<void> insert_node(Db& db, const NodeRow& r) {
  return change(db,
                "INSERT INTO nodes (" NODE_COLUMNS
                ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
                r.id, r.drive_id, r.parent_id, r.node_type, r.name_encrypted, r.name_search_token,
                r.meta_encrypted, r.created_at, r.updated_at, r.accessed_at, r.trashed_at,
                r.deleted_at, r.current_version_id, r.favourite, r.pinned_offline, r.sync_state,
                r.metadata_key_wrapped, r.revision);
}

// A NULL search token is bound as such; an empty span would store an empty blob.
constexpr std::string_view kUpdateNodeName =
    "UPDATE nodes SET name_encrypted = ?2, name_search_token = ?3, updated_at = ?4, revision = "
    "revision + 1 WHERE id = ?1";

// Name and token change in one statement, so a search can't match the old name of a node that
// already shows the new one.
Result<void> update_node_name(Db& db, const NodeId& id,
                              std::span<const std::uint8_t> name_encrypted,
                              std::span<const std::uint8_t> name_search_token, std::int64_t now) {
  return change(db, kUpdateNodeName, id, name_encrypted, name_search_token, now);
}

// Taking nullopt_t makes the choice of a NULL token at compile time, by overload.
Result<void> update_node_name(Db& db, const NodeId& id,
                              std::span<const std::uint8_t> name_encrypted,
                              std::nullopt_t no_search_token, std::int64_t now) {
  return change(db, kUpdateNodeName, id, name_encrypted, no_search_token, now);
}

// Doesn't look for loops. move_node checks first that the new parent is not the node itself or
// below it; skipping that would cut the branch off from the root.
Result<void> update_node_parent(Db& db, const NodeId& id, const NodeId& parent_id,
                                std::int64_t now) {
  return change(db,
                "UPDATE nodes SET parent_id = ?2, updated_at = ?3, revision = revision + 1 "
                "WHERE id = ?1",
                id, parent_id, now);
}

// Sets updated_at but leaves revision as it is, unlike changes to the name, the parent or the
// trash state.
Result<void> set_node_favourite(Db& db, const NodeId& id, bool favourite, std::int64_t now) {
  return change(db, "UPDATE nodes SET favourite = ?2, updated_at = ?3 WHERE id = ?1", id, favourite,
                now);
}

Result<void> set_node_pinned_offline(Db& db, const NodeId& id, bool pinned, std::int64_t now) {
  return change(db, "UPDATE nodes SET pinned_offline = ?2, updated_at = ?3 WHERE id = ?1", id,
                pinned, now);
}

// Touches neither updated_at nor revision, so progress in syncing does not reorder listings sorted
// by the last change.
Result<void> set_node_sync_state(Db& db, const NodeId& id, SyncState state) {
  return change(db, "UPDATE nodes SET sync_state = ?2 WHERE id = ?1", id, state);
}

// True for a node `nodes` whose current version has an object not on the upload target yet.
#define CURRENT_VERSION_PENDING                                                              \
  "(EXISTS (SELECT 1 FROM file_chunks c JOIN objects o ON o.id = c.object_id WHERE "         \
  "c.version_id = nodes.current_version_id AND o.remote_state NOT IN ('uploaded', "          \
  "'verified')) OR EXISTS (SELECT 1 FROM file_versions v JOIN objects o ON o.id = "          \
  "v.manifest_object_id WHERE v.id = nodes.current_version_id AND o.remote_state NOT IN "    \
  "('uploaded', 'verified')))"

// Works the state out again from the objects of the current version: with three chunks of which
// two are 'uploaded', the node is 'local_only'; once the third and the manifest are there too, it
// is 'synced'. Without a current version it is 'local_only'. A node in another state keeps it,
// since the WHERE clause admits just these two.
Result<void> refresh_node_sync_state(Db& db, const NodeId& id) {
  return change(db,
                "UPDATE nodes SET sync_state = CASE WHEN current_version_id IS NOT NULL AND NOT "
                CURRENT_VERSION_PENDING
                " THEN 'synced' ELSE 'local_only' END WHERE id = ?1 AND sync_state IN "
                "('local_only', 'synced')",
                id);
}

// Called with one object, it looks up the nodes whose current version uses it as a chunk or as the
// manifest, and marks those with nothing else pending. The object's own remote_state must be
// updated first, or it still counts as pending itself. The count can exceed one, as several nodes
// may share an object.
Result<std::uint64_t> mark_synced_holding(Db& db, const ObjectId& object) {
  return db.execute(
      "UPDATE nodes SET sync_state = 'synced' WHERE sync_state = 'local_only' AND "
      "current_version_id IN (SELECT version_id FROM file_chunks WHERE object_id = ?1 UNION "
      "SELECT id FROM file_versions WHERE manifest_object_id = ?1) AND NOT "
      CURRENT_VERSION_PENDING,
      object);
}

// Changes this one row and not its descendants. An empty trashed_at takes the node out of the
// trash.
Result<void> set_node_trashed(Db& db, const NodeId& id, std::optional<std::int64_t> trashed_at,
                              std::int64_t now) {
  return change(db,
                "UPDATE nodes SET trashed_at = ?2, updated_at = ?3, revision = revision + 1 "
                "WHERE id = ?1",
                id, trashed_at, now);
}

// The row stays as a marker with deleted_at set. Its current_version_id is cleared because
// permanent deletion removes the versions it could point to, and ?2 is used twice so both times
// agree.
Result<void> set_node_deleted(Db& db, const NodeId& id, std::int64_t now) {
  return change(db,
                "UPDATE nodes SET deleted_at = ?2, current_version_id = NULL, updated_at = ?2, "
                "revision = revision + 1 WHERE id = ?1",
                id, now);
}

// All nodes newly trashed get the same time, which later tells restore_subtree that they went
// together. Nodes already in the trash keep their earlier time and are not counted.
Result<std::uint64_t> trash_subtree(Db& db, const NodeId& id, std::int64_t now) {
  return db.execute(SUBTREE
                    "UPDATE nodes SET trashed_at = ?2, updated_at = ?2, revision = revision + 1 "
                    "WHERE id IN (SELECT id FROM subtree) AND trashed_at IS NULL AND deleted_at "
                    "IS NULL",
                    id, now);
}

// Brings back just the nodes whose trashed_at equals the given time. If a file was trashed at 100
// and its folder at 200, restoring the folder with 200 leaves the file in the trash.
Result<std::uint64_t> restore_subtree(Db& db, const NodeId& id, std::int64_t trashed_at,
                                      std::int64_t now) {
  return db.execute(SUBTREE
                    "UPDATE nodes SET trashed_at = NULL, updated_at = ?3, revision = revision + 1 "
                    "WHERE id IN (SELECT id FROM subtree) AND trashed_at = ?2 AND deleted_at IS "
                    "NULL",
                    id, trashed_at, now);
}

// Sets the pointer on the node alone. The is_current flags in file_versions are separate and have
// to be changed by their own statements to agree with it.
Result<void> set_node_current_version(Db& db, const NodeId& id,
                                      const std::optional<VersionId>& version_id,
                                      std::int64_t now) {
  return change(db,
                "UPDATE nodes SET current_version_id = ?2, updated_at = ?3, revision = revision + "
                "1 WHERE id = ?1",
                id, version_id, now);
}

// Stores is_current as given and leaves the flags of older versions alone, so
// clear_current_version_flags has to run before a new current version goes in.
Result<void> insert_file_version(Db& db, const VersionRow& r) {
  return change(db,
                "INSERT INTO file_versions (" VERSION_COLUMNS
                ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                r.id, r.node_id, r.version_number, r.size_bytes, r.content_hash,
                r.manifest_object_id, r.content_key_wrapped, r.created_at, r.device_id,
                r.parent_version_id, r.change_type, r.comment_encrypted, r.is_current,
                r.deleted_at);
}

// A version with deleted_at set is returned as well; an unknown id gives an empty optional.
Result<std::optional<VersionRow>> get_file_version(Db& db, const VersionId& id) {
  return db.query_optional("SELECT " VERSION_COLUMNS " FROM file_versions WHERE id = ?1",
                           decode_version, id);
}

// Newest first, and again without filtering on deleted_at.
Result<std::vector<VersionRow>> list_versions_for_node(Db& db, const NodeId& node_id) {
  return db.query_all("SELECT " VERSION_COLUMNS
                      " FROM file_versions WHERE node_id = ?1 ORDER BY version_number DESC",
                      decode_version, node_id);
}

// MAX over no rows is NULL, so the first version gets 0 + 1 = 1. With versions 1, 2 and 5 the
// answer is 6: gaps are not filled. Read the number and insert the version in one transaction, or
// two writers may get the same one.
Result<std::int64_t> next_version_number(Db& db, const NodeId& node_id) {
  return db.query_one(
      "SELECT COALESCE(MAX(version_number), 0) + 1 FROM file_versions WHERE node_id = ?1",
      column<std::int64_t>(0), node_id);
}

// Clears every version of the node and sets none, so the new current version has to be flagged
// afterwards in the same transaction.
Result<void> clear_current_version_flags(Db& db, const NodeId& node_id) {
  return change(db, "UPDATE file_versions SET is_current = 0 WHERE node_id = ?1", node_id);
}

// Returns how many rows went, or 0 for a node without versions.
Result<std::uint64_t> delete_versions_for_node(Db& db, const NodeId& node_id) {
  return db.execute("DELETE FROM file_versions WHERE node_id = ?1", node_id);
}

Result<std::uint64_t> clear_links_to_versions_of_node(Db& db, const NodeId& node_id) {
  const bool has_versions = TRY(db.query_one(
      "SELECT EXISTS (SELECT 1 FROM file_versions WHERE node_id = ?1)", column<bool>(0), node_id));
  // With no versions nothing can link to them, so the update over other nodes' versions is
  // skipped.
  if (!has_versions) return 0;
  // Links between the node's own versions are left alone, as both ends are deleted together.
  return db.execute(
      "UPDATE file_versions SET parent_version_id = NULL WHERE node_id <> ?1 AND "
      "parent_version_id IN (SELECT id FROM file_versions WHERE node_id = ?1)",
      node_id);
}

// UNION ALL keeps repeats on purpose, one entry for each reference held: chunks using A, A and B
// with manifest M give A, A, B, M. A plain UNION would list A once, and one of its references
// would never be released.
Result<std::vector<ObjectId>> object_ids_for_node(Db& db, const NodeId& node_id) {
  return db.query_all(
      "SELECT c.object_id FROM file_chunks c JOIN file_versions v ON v.id = c.version_id WHERE "
      "v.node_id = ?1 UNION ALL SELECT v.manifest_object_id FROM file_versions v WHERE v.node_id "
      "= ?1 AND v.manifest_object_id IS NOT NULL",
      column<ObjectId>(0), node_id);
}

// The chunk names its object by id only; counting that reference is a separate step in the object
// records.
Result<void> insert_file_chunk(Db& db, const ChunkRow& r) {
  return change(db,
                "INSERT INTO file_chunks (" CHUNK_COLUMNS ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                r.id, r.version_id, r.chunk_index, r.plaintext_size, r.ciphertext_size,
                r.ciphertext_hash, r.object_id, r.compression_type, r.created_at);
}

// Sorted by chunk_index, so joining the chunks in list order follows the order of the file.
Result<std::vector<ChunkRow>> chunks_for_version(Db& db, const VersionId& version_id) {
  return db.query_all("SELECT " CHUNK_COLUMNS
                      " FROM file_chunks WHERE version_id = ?1 ORDER BY chunk_index",
                      decode_chunk, version_id);
}

}  // namespace tamblorix::core::db
