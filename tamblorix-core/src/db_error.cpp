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
    case Kind::kEngine:
      return DriveError::internal("db:sqlite:" + std::to_string(failure.extended_code));
    case Kind::kOther:
      break;
  }
  return DriveError::internal("db:internal");
}

}  // namespace tamblorix::core::db
