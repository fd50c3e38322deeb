#pragma once

// Schema version 1 of the catalogue: sixteen tables, each followed by its indexes.

namespace tamblorix::core::db::schema {

// The name logged when version 0 is brought to version 1.
inline constexpr const char* kInitMigration = "0001_init";

// The whole schema text, preceded by "PRAGMA foreign_keys = ON;". Runs inside the migration
// transaction.
[[nodiscard]] const char* version_1();

// Indexes added after version 1 was first written, created at every open when missing. They only
// speed reads up, so a file that has them still reads the same in an older build, and the
// version stays 1. idx_nodes_parent_id lets the recursive step of a subtree walk find a folder's
// children of any state (idx_nodes_parent covers live nodes only, and a walk also reaches
// trashed ones). idx_audit_drive keeps a drive's events in insertion order, so that chaining a new
// event finds the last one's hash in one step instead of sorting every event of the drive.
[[nodiscard]] const char* added_indexes();

}  // namespace tamblorix::core::db::schema
