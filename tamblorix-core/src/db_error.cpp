/*
 * Turns SQLite failures into drive errors and gets the engine's code back out of such an error.
 * The two functions share the "db:sqlite:" prefix, so it has to change in both at once.
 */
#include <sqlite3.h>

#include <charconv>
#include <string>
#include <string_view>

#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

DriveError map_sqlite(const SqliteFailure& failure) {
  using Kind = SqliteFailure::Kind;
  switch (failure.kind) {
    case Kind::kNoRows:
      return DriveError::internal("db:no_rows");
    // A value that does not decode is blamed on the stored data, not on the program, hence
    // corrupt.
    case Kind::kColumnType:
    case Kind::kConversion:
    case Kind::kOutOfRange:
      return DriveError::drive_corrupt("db:row_decode");
    case Kind::kEngine: {
      // Keeps the extended code, whose low byte is the primary one: 2067 & 0xff is 19, a
      // constraint failure.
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

// Gives a code only for internal errors; damaged-file codes were mapped to corrupt and yield
// nothing.
std::optional<int> sqlite_extended_code(const DriveError& error) {
  constexpr std::string_view kPrefix = "db:sqlite:";
  if (error.kind() != contracts::error::ErrorKind::kInternal) return std::nullopt;
  const std::string_view detail = error.detail();
  if (!detail.starts_with(kPrefix)) return std::nullopt;
  const std::string_view digits = detail.substr(kPrefix.size());
  int code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // The digits must fill the rest of the detail, so "db:sqlite:5x" gives nothing.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return code;
}

}  // namespace tamblorix::core::db
