/*
 * Supplies the compile-time list that both directions of a backup work from: the dump builds a
 * SELECT from an entry, and the restore builds an INSERT from the same entry. Cells travel by
 * position, so a column list is the contract between an archived row and the statement that puts
 * it back. create_backup walks kTables from front to back and keeps the rows it reads at the same
 * positions. Nothing here changes at run time.
 */
#pragma once

// The twelve catalogue tables an archive holds, in their fixed order, each with its columns in
// order and the rest of the query that dumps one drive's rows of it (?1 is the drive id). The
// catalogue's other tables (providers, transfers, sync_journal, conflicts) are never archived:
// they describe this device's connections and pending work, not the drive.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tamblorix::backup::tables {

// Holds views only, so an entry must point at storage that outlives it, as the constexpr arrays
// and literals below do.
struct TableSpec {
  // Also the table's name in the payload and the key of find. The FROM in rest spells the table
  // again, so a rename has to change both.
  std::string_view name;
  // Written before every column in the dump query, for tables read through a join.
  std::string_view prefix;
  // The n-th cell of a row belongs to the n-th column. The arity check notices a changed count but
  // not a changed order: with two names swapped, an existing archive would load values into the
  // wrong columns.
  std::span<const std::string_view> columns;
  // Serves reading only; an insert is built from name and columns. Its ORDER BY, where present,
  // fixes the row order that write_table keeps.
  std::string_view rest;
};

namespace detail {
// create.cpp blanks default_provider_id by its index, 10 when id is 0. A column added before it
// would move it to 11, and the constant there must follow.
inline constexpr std::string_view kDrives[] = {"id",
                                               "version",
                                               "display_name_encrypted",
                                               "created_at",
                                               "updated_at",
                                               "last_unlocked_at",
                                               "last_locked_at",
                                               "lock_timeout_seconds",
                                               "encryption_version",
                                               "key_derivation_version",
                                               "default_provider_id",
                                               "sync_enabled",
                                               "local_cache_limit_bytes",
                                               "trash_retention_days",
                                               "version_retention_json",
                                               "key_rotation_status"};
// The query does not filter on retired_at, so retired envelopes are archived beside current ones.
inline constexpr std::string_view kKeyEnvelopes[] = {
    "id",   "drive_id", "envelope_type",     "version",    "kdf_type",  "kdf_parameters_json",
    "salt", "nonce",    "wrapped_drive_key", "created_at", "retired_at"};
inline constexpr std::string_view kDomainKeys[] = {"drive_id", "domain", "wrapped_key",
                                                   "rotated_at"};
// Rows with trashed_at or deleted_at set are archived too, as the query filters by drive alone.
// current_version_id names a row of file_versions, which is loaded later; that works because a
// restore checks foreign keys only before COMMIT.
inline constexpr std::string_view kNodes[] = {"id",
                                              "drive_id",
                                              "parent_id",
                                              "node_type",
                                              "name_encrypted",
                                              "name_search_token",
                                              "meta_encrypted",
                                              "created_at",
                                              "updated_at",
                                              "accessed_at",
                                              "trashed_at",
                                              "deleted_at",
                                              "current_version_id",
                                              "favourite",
                                              "pinned_offline",
                                              "sync_state",
                                              "metadata_key_wrapped",
                                              "revision"};
// Has no drive_id, so the drive is found by joining nodes. id, created_at and deleted_at exist in
// both tables, and without the "v." prefix a bare id would be ambiguous in that join.
inline constexpr std::string_view kFileVersions[] = {"id",
                                                     "node_id",
                                                     "version_number",
                                                     "size_bytes",
                                                     "content_hash",
                                                     "manifest_object_id",
                                                     "content_key_wrapped",
                                                     "created_at",
                                                     "device_id",
                                                     "parent_version_id",
                                                     "change_type",
                                                     "comment_encrypted",
                                                     "is_current",
                                                     "deleted_at"};
// Two joins away from the drive: chunk to version, version to node. id and created_at occur in all
// three tables, hence the "c." prefix.
inline constexpr std::string_view kFileChunks[] = {"id",
                                                   "version_id",
                                                   "chunk_index",
                                                   "plaintext_size",
                                                   "ciphertext_size",
                                                   "ciphertext_hash",
                                                   "object_id",
                                                   "compression_type",
                                                   "created_at"};
// object_identifier has to be the row's id as 32 lowercase hexadecimal digits, because a restore
// finds an object's row by that text. A ciphertext_hash that is not NULL is compared when the
// object is archived and again when it is restored.
inline constexpr std::string_view kObjects[] = {"id",
                                                "drive_id",
                                                "object_type",
                                                "object_identifier",
                                                "encrypted_size",
                                                "ciphertext_hash",
                                                "reference_count",
                                                "local_state",
                                                "remote_state",
                                                "created_at",
                                                "last_verified_at",
                                                "last_accessed_at",
                                                "deleted_at"};
// is_self is dumped as stored, so the archive still marks the device that made it; load_tables
// clears the mark when told to detach.
inline constexpr std::string_view kDevices[] = {
    "id",         "drive_id",           "display_name_encrypted",
    "platform",   "public_signing_key", "public_exchange_key",
    "created_at", "approved_at",        "last_seen_at",
    "revoked_at", "trust_state",        "last_sync_revision",
    "is_self"};
inline constexpr std::string_view kShares[] = {"id",
                                               "drive_id",
                                               "node_id",
                                               "share_type",
                                               "recipient_identifier_encrypted",
                                               "recipient_public_key",
                                               "permission",
                                               "wrapped_content_key",
                                               "wrapped_metadata_key",
                                               "invitation_encrypted",
                                               "created_at",
                                               "expires_at",
                                               "revoked_at",
                                               "last_accessed_at",
                                               "status"};
// The two hash columns are copied, not recomputed, and ordering by rowid keeps the events in their
// stored sequence.
inline constexpr std::string_view kShareEvents[] = {"id",
                                                    "share_id",
                                                    "event_type",
                                                    "actor_device_id",
                                                    "details_encrypted",
                                                    "created_at",
                                                    "previous_event_hash",
                                                    "event_hash"};
// The event that reports a backup is missing from that backup's own rows: create_backup reads the
// tables first and appends the event after publishing.
inline constexpr std::string_view kAuditEvents[] = {
    "id",         "drive_id",  "event_type", "severity",          "device_id",
    "node_id",    "share_id",  "summary",    "details_encrypted", "previous_event_hash",
    "event_hash", "created_at"};
// The query keeps only rows whose value_encrypted is set; a setting held just in value_json stays
// behind.
inline constexpr std::string_view kDriveSettings[] = {"drive_id", "key", "value_json",
                                                      "value_encrypted", "updated_at"};
}  // namespace detail

// Drives must stay first to match kDrivesTable, and nodes, versions and chunks run from parent to
// child. A thirteenth entry would not compile, while removing one without lowering the 12 would
// leave an empty entry at the end.
inline constexpr std::array<TableSpec, 12> kTables = {{
    {"drives", "", detail::kDrives, "FROM drives WHERE id = ?1"},
    {"key_envelopes", "", detail::kKeyEnvelopes,
     "FROM key_envelopes WHERE drive_id = ?1 ORDER BY rowid"},
    {"domain_keys", "", detail::kDomainKeys,
     "FROM domain_keys WHERE drive_id = ?1 ORDER BY domain"},
    {"nodes", "", detail::kNodes, "FROM nodes WHERE drive_id = ?1 ORDER BY rowid"},
    {"file_versions", "v.", detail::kFileVersions,
     "FROM file_versions v JOIN nodes n ON n.id = v.node_id WHERE n.drive_id = ?1 ORDER BY "
     "v.rowid"},
    {"file_chunks", "c.", detail::kFileChunks,
     "FROM file_chunks c JOIN file_versions v ON v.id = c.version_id JOIN nodes n ON n.id = "
     "v.node_id WHERE n.drive_id = ?1 ORDER BY c.rowid"},
    {"objects", "", detail::kObjects, "FROM objects WHERE drive_id = ?1 ORDER BY rowid"},
    {"devices", "", detail::kDevices, "FROM devices WHERE drive_id = ?1 ORDER BY rowid"},
    {"shares", "", detail::kShares, "FROM shares WHERE drive_id = ?1 ORDER BY rowid"},
    {"share_events", "e.", detail::kShareEvents,
     "FROM share_events e JOIN shares s ON s.id = e.share_id WHERE s.drive_id = ?1 ORDER BY "
     "e.rowid"},
    {"audit_events", "", detail::kAuditEvents,
     "FROM audit_events WHERE drive_id = ?1 ORDER BY rowid"},
    {"drive_settings", "", detail::kDriveSettings,
     "FROM drive_settings WHERE drive_id = ?1 AND value_encrypted IS NOT NULL ORDER BY key"},
}};

// The position of the drives table, whose one row names the archived drive.
inline constexpr std::size_t kDrivesTable = 0;

// The entry of that name, if the list has one.
[[nodiscard]] constexpr const TableSpec* find(std::string_view name) {
  // Iterates by reference, so the address handed out is that of the element in kTables and stays
  // valid for the whole program.
  for (const auto& spec : kTables) {
    if (spec.name == name) return &spec;
  }
  // Reached for an unknown name, and for "Nodes" too, since the comparison heeds case. Callers
  // have to test the pointer before using it.
  return nullptr;
}

}  // namespace tamblorix::backup::tables
