#pragma once

// The unit one entry is written or applied in: a transaction of its own when none is open, else
// a savepoint inside the caller's (transactions do not nest), so a caller may gather several
// entries into one commit. Uncommitted, it rolls back only what it covers.

#include <spdlog/spdlog.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tamblorix/core/db.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::sync {

class WriteScope {
 public:
  // REQUIRES: `savepoint` is a plain SQL name.
  [[nodiscard]] static error::Result<WriteScope> begin(core::db::Db& db,
                                                       std::string_view savepoint) {
    if (db.in_transaction()) {
      // Through the connection's statement cache: a pass opens one savepoint per entry.
      if (auto opened = db.execute("SAVEPOINT " + std::string(savepoint)); !opened) {
        return std::unexpected(error::SyncError::from_db(opened.error()));
      }
      return WriteScope(db, std::nullopt, savepoint);
    }
    auto tx = core::db::Transaction::begin(db);
    if (!tx) return std::unexpected(error::SyncError::from_db(tx.error()));
    return WriteScope(db, std::move(*tx), savepoint);
  }

  WriteScope(WriteScope&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        tx_(std::move(other.tx_)),
        savepoint_(std::move(other.savepoint_)) {}
  WriteScope& operator=(WriteScope&&) = delete;
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

  ~WriteScope() {
    if (db_ == nullptr || tx_) return;  // a transaction rolls itself back
    if (auto undone = db_->execute_batch("ROLLBACK TO " + savepoint_ + "; RELEASE " + savepoint_);
        !undone) {
      spdlog::warn("savepoint rollback failed savepoint={} detail={}", savepoint_,
                   undone.error().detail());
    }
  }

  [[nodiscard]] error::Result<void> commit() {
    auto done = tx_ ? tx_->commit() : released();
    if (!done) return std::unexpected(error::SyncError::from_db(done.error()));
    db_ = nullptr;
    return {};
  }

 private:
  WriteScope(core::db::Db& db, std::optional<core::db::Transaction> tx, std::string_view savepoint)
      : db_(&db), tx_(std::move(tx)), savepoint_(savepoint) {}

  core::db::Result<void> released() {
    if (auto done = db_->execute("RELEASE " + savepoint_); !done) {
      return std::unexpected(std::move(done).error());
    }
    return {};
  }

  core::db::Db* db_;
  std::optional<core::db::Transaction> tx_;
  std::string savepoint_;
};

// Writes gathered into one transaction, committed when `limit` of them are held or when asked.
// Empty until the first open; a commit with nothing open does nothing.
// The commits are not forced to disk: a group holds only what the pass does again when a power
// loss undoes it (entries pulled again, entries applied again with their applied marks, which
// commit together), and the next forced commit of the catalogue forces it too. The connection
// is forced again whenever no group is open, so nothing else written meanwhile goes unforced.
class CommitGroup {
 public:
  CommitGroup(core::db::Db& db, std::size_t limit) : db_(db), limit_(limit) {}
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;
  // A group left open (a failure on the way) is rolled back, and the connection forced again.
  ~CommitGroup() {
    if (!tx_) return;
    tx_.reset();
    force_again();
  }

  [[nodiscard]] error::Result<void> open() {
    if (tx_) return {};
    if (auto unforced = core::db::force_commits(db_, false); !unforced) {
      return std::unexpected(error::SyncError::from_db(unforced.error()));
    }
    auto tx = core::db::Transaction::begin(db_);
    if (!tx) {
      force_again();
      return std::unexpected(error::SyncError::from_db(tx.error()));
    }
    tx_.emplace(std::move(*tx));
    return {};
  }
  // Counts one write made in the open transaction; commits when the group is full.
  [[nodiscard]] error::Result<void> add() {
    if (++held_ >= limit_) return commit();
    return {};
  }
  // On failure the writes held are gone.
  [[nodiscard]] error::Result<void> commit() {
    if (!tx_) return {};
    auto done = tx_->commit();
    tx_.reset();
    auto forced = core::db::force_commits(db_, true);
    const std::size_t held = std::exchange(held_, 0);
    if (!done) return std::unexpected(error::SyncError::from_db(done.error()));
    if (!forced) return std::unexpected(error::SyncError::from_db(forced.error()));
    committed_ += held;
    return {};
  }
  // Writes committed so far.
  [[nodiscard]] std::size_t committed() const { return committed_; }

 private:
  // Where a failure is already on its way out, the one of forcing again is only logged.
  void force_again() {
    if (auto forced = core::db::force_commits(db_, true); !forced) {
      spdlog::warn("catalogue commits not forced again detail={}", forced.error().detail());
    }
  }

  core::db::Db& db_;
  std::size_t limit_;
  std::optional<core::db::Transaction> tx_;
  std::size_t held_ = 0;
  std::size_t committed_ = 0;
};

}  // namespace tamblorix::sync
