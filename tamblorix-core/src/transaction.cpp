#include <spdlog/spdlog.h>

#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

Result<Transaction> Transaction::begin(Db& db) {
  TRY(db.execute_batch("BEGIN DEFERRED"));
  return Transaction(db);
}

Result<void> Transaction::commit() {
  TRY(db_->execute_batch("COMMIT"));
  db_ = nullptr;
  return {};
}

Transaction::~Transaction() {
  // SQLite may already have rolled back on its own (after some I/O or full-disk errors);
  // a ROLLBACK then would only fail.
  if (db_ == nullptr || !db_->in_transaction()) return;
  if (auto rolled_back = db_->execute_batch("ROLLBACK"); !rolled_back) {
    spdlog::warn("catalogue rollback failed detail={}", rolled_back.error().detail());
  }
}

}  // namespace tamblorix::core::db
