/*
 * Copies the rows of the tables listed in tables::kTables out of one database and into another.
 * The two halves agree by position, not by name, so load needs the tables in the order dump gives
 * them.
 */
#pragma once

// Dumping a drive's tables and loading them into another catalogue the way a restore does: one
// transaction, foreign keys checked at its end.

#include <gtest/gtest.h>

#include <vector>

#include "tamblorix/backup/rows.hpp"

namespace tamblorix::backup::testing {

inline std::vector<payload::TableRows> dump(core::db::Db& db, const format::DriveId& drive) {
  std::vector<payload::TableRows> tables;
  for (const auto& spec : tables::kTables) {
    auto rows = rows::read_table(db, spec, drive);
    // A failed read marks the test as failed but still adds an empty entry, which keeps later
    // tables in position.
    EXPECT_TRUE(rows) << spec.name << ": " << rows.error().detail();
    tables.push_back({std::string(spec.name), rows.value_or(std::vector<payload::Row>{})});
  }
  return tables;
}

inline format::Result<void> load(core::db::Db& db, const std::vector<payload::TableRows>& tables) {
  return core::db::with_transaction(db, [&]() -> format::Result<void> {
    // SQLite drops this setting when the transaction ends, so it is set inside.
    TRY(db.execute_batch("PRAGMA defer_foreign_keys = ON"));
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const auto written = TRY(rows::write_table(db, tables::kTables[i], tables[i].rows));
      EXPECT_EQ(written, tables[i].rows.size());
    }
    // The check yields one row per broken reference.
    const auto broken = TRY(db.query_one("SELECT COUNT(*) FROM pragma_foreign_key_check",
                                         core::db::column<std::int64_t>(0)));
    if (broken != 0) return std::unexpected(format::DriveError::internal("test:foreign_keys"));
    return {};
  });
}

}  // namespace tamblorix::backup::testing
