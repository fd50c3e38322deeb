/*
 * Compiles each SQL text on its first use and hands the same statement out again, searching
 * entries_ from front to back. Hits and new statements go to the front, so the back is the next to
 * be finalised.
 */
#include "statement_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace tamblorix::core::db {
namespace {

bool only_blanks(const char* begin, const char* end) {
  return std::all_of(begin, end,
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

DriveError misuse() { return map_sqlite(SqliteFailure::of(SqliteFailure::Kind::kOther)); }

}  // namespace

// Has to run before the connection closes, since sqlite3_close refuses while statements are open.
StatementCache::~StatementCache() {
  for (Entry& entry : entries_) sqlite3_finalize(entry.stmt);
}

bool StatementCache::contains(std::string_view sql) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.sql == sql; });
}

Result<sqlite3_stmt*> StatementCache::acquire(std::string_view sql) {
  const auto hit = std::find_if(entries_.begin(), entries_.end(),
                                [&](const Entry& entry) { return entry.sql == sql; });
  if (hit != entries_.end()) {
    // splice relinks the node without copying it, so hit stays valid.
    entries_.splice(entries_.begin(), entries_, hit);
    return hit->stmt;
  }
  if (sql.find('\0') != std::string_view::npos) return std::unexpected(misuse());

  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(connection_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(map_sqlite(SqliteFailure::engine(rc)));
  }
  // A cached text runs exactly one statement; a second one would be silently skipped.
  if (stmt == nullptr || !only_blanks(tail, sql.data() + sql.size())) {
    // stmt is null for blank or comment-only text, which sqlite3_finalize accepts. "SELECT 1; "
    // passes the check, "SELECT 1; SELECT 2" ends here.
    sqlite3_finalize(stmt);
    return std::unexpected(misuse());
  }
  entries_.push_front(Entry{std::string(sql), stmt});
  // With capacity 2 and A then B cached, adding C gives C, B, A, and A is finalised.
  if (entries_.size() > capacity_) {
    sqlite3_finalize(entries_.back().stmt);
    entries_.pop_back();
  }
  return stmt;
}

}  // namespace tamblorix::core::db
