#pragma once

// Prepared statements of one connection, keyed by their text, so each text is compiled once.
// Past its capacity the least recently used statement is finalised.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

class StatementCache {
 public:
  StatementCache(sqlite3* connection, std::size_t capacity)
      : connection_(connection), capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache();

  // The statement for `sql`, prepared on first use. `sql` must hold exactly one statement.
  // The pointer stays valid until the next call of acquire, which may evict it.
  [[nodiscard]] Result<sqlite3_stmt*> acquire(std::string_view sql);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool contains(std::string_view sql) const;

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };

  sqlite3* connection_;
  std::size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace tamblorix::core::db
