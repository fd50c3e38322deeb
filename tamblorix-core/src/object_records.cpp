/*
 * Reads and updates rows of the objects table, one SQL statement per function. Reads go through
 * decode_object, which turns a row into an ObjectRow by column position, so the column list, the
 * decoder and the insert share one order. The updates change single fields by id. Those that set
 * remote_state put their conditions in the WHERE clause, so the state is checked and changed in
 * one statement and no other writer can slip in between.
 */
#include "tamblorix/core/object_records.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::LocalState;
using contracts::enums::ObjectType;
using contracts::enums::RemoteState;
using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using contracts::ids::ObjectId;

// The order is a contract: decode_object reads these columns as indices 0 to 12, and insert_object
// binds them as ?1 to ?13. A column added in the middle shifts all later ones in both places.
#define OBJECT_COLUMNS                                                                           \
  "id, drive_id, object_type, object_identifier, encrypted_size, ciphertext_hash, "              \
  "reference_count, local_state, remote_state, created_at, last_verified_at, last_accessed_at, " \
  "deleted_at"

// Stops at the first column that fails to convert and returns that error, so a partly filled row
// never gets out.
Result<ObjectRow> decode_object(const Row& r) {
  ObjectRow row;
  row.id = TRY(r.get<ObjectId>(0));
  row.drive_id = TRY(r.get<DriveId>(1));
  row.object_type = TRY(r.get<ObjectType>(2));
  row.object_identifier = TRY(r.get<std::string>(3));
  row.encrypted_size = TRY(r.get<std::int64_t>(4));
  row.ciphertext_hash = TRY(r.get<std::optional<Bytes>>(5));
  row.reference_count = TRY(r.get<std::int64_t>(6));
  row.local_state = TRY(r.get<LocalState>(7));
  row.remote_state = TRY(r.get<RemoteState>(8));
  row.created_at = TRY(r.get<std::int64_t>(9));
  row.last_verified_at = TRY(r.get<std::optional<std::int64_t>>(10));
  row.last_accessed_at = TRY(r.get<std::optional<std::int64_t>>(11));
  row.deleted_at = TRY(r.get<std::optional<std::int64_t>>(12));
  return row;
}

}  // namespace

Result<std::optional<ObjectRow>> get_object(Db& db, const ObjectId& id) {
  return db.query_optional("SELECT " OBJECT_COLUMNS " FROM objects WHERE id = ?1", decode_object,
                           id);
}

// Rows with the same created_at come in no set order, as the query has no second sort key.
Result<std::vector<ObjectRow>> list_objects(Db& db, const DriveId& drive_id) {
  return db.query_all("SELECT " OBJECT_COLUMNS
                      " FROM objects WHERE drive_id = ?1 ORDER BY created_at",
                      decode_object, drive_id);
}

// Stores both states and the count just as the caller gives them; the conditions of the later
// updates do not apply here.
Result<void> insert_object(Db& db, const ObjectRow& r) {
  return change(db,
                "INSERT INTO objects (" OBJECT_COLUMNS
                ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
                r.id, r.drive_id, r.object_type, r.object_identifier, r.encrypted_size,
                r.ciphertext_hash, r.reference_count, r.local_state, r.remote_state, r.created_at,
                r.last_verified_at, r.last_accessed_at, r.deleted_at);
}

// The count never ends below zero: at 2, a delta of -5 gives MAX(-3, 0) = 0. RETURNING hands back
// the clamped value from the same statement, so no second read can see another writer's change.
Result<std::int64_t> adjust_object_ref(Db& db, const ObjectId& id, std::int64_t delta) {
  auto count = TRY(db.query_optional(
      "UPDATE objects SET reference_count = MAX(reference_count + ?2, 0) WHERE id = ?1 "
      "RETURNING reference_count",
      column<std::int64_t>(0), id, delta));
  // Empty means that no row has this id. A count that reached 0 is still a value and is returned
  // as such.
  if (!count) return std::unexpected(DriveError(ErrorKind::kObjectNotFound, id.to_string()));
  return *count;
}

Result<void> mark_object_verified(Db& db, const ObjectId& id, std::int64_t at) {
  return change(db, "UPDATE objects SET last_verified_at = ?2 WHERE id = ?1", id, at);
}

// A row that is 'uploading' is left as it is, with neither its state nor deleted_at changed.
Result<void> tombstone_object_row(Db& db, const ObjectId& id, std::int64_t at) {
  return change(db,
                "UPDATE objects SET remote_state = 'tombstoned', deleted_at = ?2 WHERE id = ?1 "
                "AND remote_state <> 'uploading'",
                id, at);
}

Result<void> touch_object_accessed(Db& db, const ObjectId& id, std::int64_t at) {
  return change(db, "UPDATE objects SET last_accessed_at = ?2 WHERE id = ?1", id, at);
}

Result<void> set_object_local_state(Db& db, const ObjectId& id, LocalState state) {
  return change(db, "UPDATE objects SET local_state = ?2 WHERE id = ?1", id, state);
}

// Only a move to 'uploaded' or 'verified' has conditions; any other state passes through the first
// half of the OR. A chunk with a count of 0 cannot become 'uploaded', nor can a row of any type
// that is already 'tombstoned', so a late upload result does not revive a dropped object. A chunk
// with a count of 1 that is not tombstoned can.
Result<void> set_object_remote_state(Db& db, const ObjectId& id, RemoteState state) {
  // Only chunks and manifests are counted by file versions; other object types live with a
  // count of 0 and must stay markable.
  return change(db,
                "UPDATE objects SET remote_state = ?2 WHERE id = ?1 AND (?2 NOT IN ('uploaded', "
                "'verified') OR (remote_state <> 'tombstoned' AND NOT (reference_count <= 0 AND "
                "object_type IN ('chunk', 'manifest'))))",
                id, state);
}

}  // namespace tamblorix::core::db
