#pragma once

// Schema version 1 of the catalogue: sixteen tables, each followed by its indexes.

namespace tamblorix::core::db::schema {

// The name logged when version 0 is brought to version 1.
inline constexpr const char* kInitMigration = "0001_init";

// The whole schema text, preceded by "PRAGMA foreign_keys = ON;". Runs inside the migration
// transaction.
[[nodiscard]] const char* version_1();

}  // namespace tamblorix::core::db::schema
