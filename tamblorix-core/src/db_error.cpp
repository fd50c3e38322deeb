#include <sqlite3.h>

#include <string>

#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

DriveError map_sqlite(const SqliteFailure& failure) {
  using Kind = SqliteFailure::Kind;
  switch (failure.kind) {
    case Kind::kNoRows:
      return DriveError::internal("db:no_rows");
    case Kind::kColumnType:
    case Kind::kConversion:
    case Kind::kOutOfRange:
      return DriveError::drive_corrupt("db:row_decode");
    case Kind::kEngine: {
      std::string detail = "db:sqlite:" + std::to_string(failure.extended_code);
      // Damaged pages or a file that is no database stay so on every retry: the drive is
      // corrupt, not briefly failing.
      const int primary = failure.extended_code & 0xff;
      if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        return DriveError::drive_corrupt(std::move(detail));
      }
      return DriveError::internal(std::move(detail));
    }
    case Kind::kOther:
      break;
  }
  return DriveError::internal("db:internal");
}

}  // namespace tamblorix::core::db
