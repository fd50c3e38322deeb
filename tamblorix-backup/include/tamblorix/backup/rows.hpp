#pragma once

// The generic table dump: one table's rows of one drive read from the catalogue as typed cells,
// and cells inserted again, column for column. Sealed values, keys and hashes are copied as the
// catalogue holds them; nothing is opened.

#include <cstdint>
#include <string>
#include <vector>

#include "tamblorix/backup/payload.hpp"
#include "tamblorix/backup/tables.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::backup::rows {

using payload::Row;

// "SELECT <prefix><column>, ... <rest>"
[[nodiscard]] std::string select_sql(const tables::TableSpec& spec);
// "INSERT INTO <name> (<columns>) VALUES (?1,?2,...)"
[[nodiscard]] std::string insert_sql(const tables::TableSpec& spec);

// The drive's rows of one table in the dump query's order, each cell in the form of its storage
// class. Failures: internal "backup:select_prepare" (the query does not compile),
// "backup:select_run" (it fails before its first row), drive_corrupt "backup:row_decode" (a
// later step fails, a TEXT is not UTF-8, or a REAL is not finite: such a value has no JSON form
// and the archive could never be restored). Leaves the catalogue untouched.
[[nodiscard]] format::Result<std::vector<Row>> read_table(core::db::Db& db,
                                                          const tables::TableSpec& spec,
                                                          const format::DriveId& drive_id);

// Inserts the rows in order inside the caller's transaction and returns how many; no rows
// touch nothing. Failures: internal "backup:insert_prepare", backup_integrity_failed
// "backup:row_arity:<table>" (a row with another number of cells than columns),
// restore_failed "restore:insert:<table>" (a bind or run fails, or the insert returns a row).
// The rows inserted before a failure stay for the caller to roll back.
[[nodiscard]] format::Result<std::uint64_t> write_table(core::db::Db& db,
                                                        const tables::TableSpec& spec,
                                                        const std::vector<Row>& rows);

}  // namespace tamblorix::backup::rows
