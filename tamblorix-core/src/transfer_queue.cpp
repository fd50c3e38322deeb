/*
 * Keeps a per-drive queue of transfers in the `transfers` table, where the status column decides
 * which operation may touch a row. A row enters as queued, is picked by `next_runnable`, is marked
 * running, and then ends as complete, failed or cancelled, or goes back to queued to be tried
 * again. The changes that take a `Db` and start with `tx_` open their own transaction, while
 * `mark_failed` relies on its caller's. Retry state lives in the row itself: `retry_count` holds
 * the failures so far and `next_attempt_at` the earliest time of the next try, so both outlast the
 * process.
 */
#include "tamblorix/core/transfer_queue.hpp"

#include <limits>

#include "tamblorix/core/clock.hpp"
#include "transfer_sql.hpp"

namespace tamblorix::core::transfers {
namespace {

using contracts::enums::TransferDirection;
using contracts::enums::TransferStatus;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::ProviderId;
using contracts::ids::TransferId;
using contracts::ids::VersionId;
using db::Db;
using db::Row;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The numbers are positions in TRANSFER_COLUMNS, so a column added or moved there must be added or
// moved here too, or values land in the wrong fields. Columns that may be NULL are read as
// optionals. The first column that cannot be read ends the decoding with its error.
Result<TransferRow> decode_transfer(const Row& r) {
  TransferRow row;
  row.id = TRY(r.get<TransferId>(0));
  row.drive_id = TRY(r.get<DriveId>(1));
  row.provider_id = TRY(r.get<ProviderId>(2));
  row.direction = TRY(r.get<TransferDirection>(3));
  row.object_id = TRY(r.get<std::optional<ObjectId>>(4));
  row.node_id = TRY(r.get<std::optional<NodeId>>(5));
  row.version_id = TRY(r.get<std::optional<VersionId>>(6));
  row.status = TRY(r.get<TransferStatus>(7));
  row.priority = TRY(r.get<std::int64_t>(8));
  row.bytes_total = TRY(r.get<std::int64_t>(9));
  row.bytes_completed = TRY(r.get<std::int64_t>(10));
  row.retry_count = TRY(r.get<std::int64_t>(11));
  row.next_attempt_at = TRY(r.get<std::optional<std::int64_t>>(12));
  row.created_at = TRY(r.get<std::int64_t>(13));
  row.started_at = TRY(r.get<std::optional<std::int64_t>>(14));
  row.completed_at = TRY(r.get<std::optional<std::int64_t>>(15));
  row.last_error_code = TRY(r.get<std::optional<std::string>>(16));
  row.resume_token_encrypted = TRY(r.get<std::optional<db::Bytes>>(17));
  return row;
}

// Runs one statement as a transaction of its own and returns how many rows it changed.
template <class... P>
Result<std::uint64_t> changed_in_tx(Db& db, std::string_view sql, const P&... params) {
  return db::with_transaction(db, [&] { return db.execute(sql, params...); });
}

// Drops the row count, so a statement that matches nothing still succeeds. Resuming a transfer
// that is not paused, for example, reports success and changes nothing.
template <class... P>
Result<void> change_in_tx(Db& db, std::string_view sql, const P&... params) {
  TRY(changed_in_tx(db, sql, params...));
  return {};
}

// As change_in_tx, for a change that is redone when a power loss undoes it.
template <class... P>
Result<void> unforced_change_in_tx(Db& db, std::string_view sql, const P&... params) {
  TRY(db::with_unforced_transaction(db, [&] { return db.execute(sql, params...); }));
  return {};
}

// now + 2^n seconds, computed as 1,000 shifted left by n milliseconds; n stays below 8 here.
std::int64_t backoff_until(std::int64_t now, std::int64_t failures) {
  // After 3 failures this is 8,000 / 1,000 = 8 seconds. The shift is only defined for a small,
  // non-negative count, which `tx_retry` ensures by handling exhausted transfers before it asks
  // for a delay.
  const std::int64_t seconds = (std::int64_t{1000} << failures) / 1000;
  // Compares by subtraction because `now + seconds` could itself overflow, which is undefined for
  // signed integers. A time too far ahead becomes the largest value instead.
  return now > kInt64Max - seconds ? kInt64Max : now + seconds;
}

}  // namespace

// Stops at the largest value instead of wrapping. A wrapped count would be negative and pass the
// attempt limit check in `tx_retry` as if hardly any tries had been made.
std::int64_t one_more_failure(std::int64_t retry_count) {
  return retry_count == kInt64Max ? kInt64Max : retry_count + 1;
}

// Includes paused and waiting rows as well as queued and running ones. A lower priority number
// comes first, and the older transfer wins a tie.
Result<std::vector<TransferRow>> list_active(Db& db, const DriveId& drive) {
  return db.query_all("SELECT " TRANSFER_COLUMNS
                      " FROM transfers WHERE drive_id = ?1 AND status "
                      "NOT IN ('complete','failed','cancelled') ORDER BY priority ASC, "
                      "created_at ASC",
                      decode_transfer, drive);
}

// Tells which piece of a file version each open transfer carries. The inner join drops transfers
// without a version, and the last condition drops objects that are neither a chunk of that version
// nor its manifest. `IS` compares NULLs as values, so the manifest flag is true or false and never
// NULL. An object that fills several chunks of one version gives one row per chunk.
Result<std::vector<TransferPart>> active_parts(Db& db, const DriveId& drive) {
  return db.query_all(
      "SELECT t.id, v.manifest_object_id IS t.object_id, COALESCE(c.chunk_index, 0), (SELECT "
      "COUNT(*) FROM file_chunks WHERE version_id = t.version_id) FROM transfers t JOIN "
      "file_versions v ON v.id = t.version_id LEFT JOIN file_chunks c ON c.version_id = "
      "t.version_id AND c.object_id = t.object_id WHERE t.drive_id = ?1 AND t." TRANSFER_IS_OPEN
      " AND (c.id IS NOT NULL OR v.manifest_object_id IS t.object_id)",
      [](const Row& r) -> Result<TransferPart> {
        // For a version of 5 chunks, the transfer of the chunk at index 2 gives index 2 and count
        // 5. The manifest's transfer matches no chunk, so COALESCE gives it index 0, also with
        // count 5; check `manifest` before using `index`.
        return TransferPart{.id = TRY(r.get<TransferId>(0)),
                            .manifest = TRY(r.get<bool>(1)),
                            .index = TRY(r.get<std::int64_t>(2)),
                            .count = TRY(r.get<std::int64_t>(3))};
      },
      drive);
}

// Only reads: the rows stay queued until `tx_mark_running` is called for them. A row whose
// `next_attempt_at` equals `now` is already due.
Result<std::vector<TransferRow>> next_runnable(Db& db, const DriveId& drive, std::int64_t now,
                                               TransferDirection direction, std::uint64_t limit) {
  // The database takes signed 64-bit integers. Without the clamp a huge limit would turn negative,
  // which SQLite reads as no limit at all.
  const auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, kInt64Max));
  return db.query_all("SELECT " TRANSFER_COLUMNS
                      " FROM transfers WHERE drive_id = ?1 AND direction = ?2 AND status = "
                      "'queued' AND (next_attempt_at IS NULL OR next_attempt_at <= ?3) ORDER BY "
                      "priority ASC, created_at ASC LIMIT ?4",
                      decode_transfer, drive, direction, now, bound);
}

// Gives an empty optional when the object has no unfinished transfer in this direction. Paused
// transfers count as open, so they are found too.
Result<std::optional<TransferId>> latest_open(Db& db, const DriveId& drive, const ObjectId& object,
                                              TransferDirection direction) {
  auto row = TRY(db.query_optional("SELECT " TRANSFER_COLUMNS
                                   " FROM transfers WHERE drive_id = ?1 AND object_id = ?2 AND "
                                   "direction = ?3 AND status NOT IN "
                                   "('complete','failed','cancelled') ORDER BY created_at DESC "
                                   "LIMIT 1",
                                   decode_transfer, drive, object, direction));
  if (!row) return std::nullopt;
  return row->id;
}

Result<std::optional<TransferRow>> get_transfer(Db& db, const TransferId& id) {
  return db.query_optional("SELECT " TRANSFER_COLUMNS " FROM transfers WHERE id = ?1",
                           decode_transfer, id);
}

// The lookup and the insert share one transaction, so no other writer can add a transfer for the
// same object between them. When an open one exists its id is returned and its row stays as it
// was: the new priority, size, node and version are ignored. `direction` is stored as given, so
// the function is not tied to uploads.
Result<TransferId> tx_enqueue_uploads(Db& db, const DriveId& drive, const ObjectId& object,
                                      TransferDirection direction, const ProviderId& provider,
                                      const std::optional<NodeId>& node,
                                      const std::optional<VersionId>& version,
                                      std::int64_t priority, std::int64_t bytes_total) {
  return db::with_transaction(db, [&]() -> Result<TransferId> {
    // An object has at most one open transfer per direction: queueing it again is a no-op.
    if (auto open = TRY(latest_open(db, drive, object, direction))) return *open;
    const TransferId id = TransferId::generate();
    TRY(db.execute(
        "INSERT INTO transfers (id, drive_id, provider_id, direction, object_id, node_id, "
        "version_id, status, priority, bytes_total, bytes_completed, retry_count, "
        "next_attempt_at, created_at, started_at, completed_at, last_error_code, "
        "resume_token_encrypted) VALUES (?1,?2,?3,?4,?5,?6,?7,'queued',?8,?9,0,0,NULL,?10,NULL,"
        "NULL,NULL,NULL)",
        id, drive, provider, direction, object, node, version, priority, bytes_total, now_unix()));
    return id;
  });
}

// Unforced: a transfer left "queued" by a power loss simply runs again.
Result<void> tx_mark_running(Db& db, const TransferId& id, std::int64_t now) {
  // COALESCE keeps the time of the first start, so `started_at` does not move when a transfer runs
  // again after a retry.
  return unforced_change_in_tx(
      db,
      "UPDATE transfers SET status = 'running', started_at = COALESCE(started_at, ?2) WHERE "
      "id = ?1",
      id, now);
}

// Stores an absolute count, not an increment, so a lost or repeated report is put right by the
// next one.
Result<void> tx_set_bytes_completed(Db& db, const TransferId& id, std::int64_t bytes) {
  return unforced_change_in_tx(db, "UPDATE transfers SET bytes_completed = ?2 WHERE id = ?1", id, bytes);
}

// Uses the ordinary transaction, unlike the progress updates, since completion is not something a
// later step redoes. `next_attempt_at` may still hold the time of an earlier retry, so it is
// cleared.
Result<void> tx_mark_complete(Db& db, const TransferId& id, std::int64_t now) {
  return change_in_tx(db,
                      "UPDATE transfers SET status = 'complete', completed_at = ?2, "
                      "next_attempt_at = NULL WHERE id = ?1",
                      id, now);
}

// Works from any open status and leaves finished transfers alone. `next_attempt_at` is kept, so a
// transfer paused during its back-off still waits out the rest after `tx_resume`.
Result<void> tx_pause(Db& db, const TransferId& id) {
  return change_in_tx(
      db, "UPDATE transfers SET status = 'paused' WHERE id = ?1 AND " TRANSFER_IS_OPEN, id);
}

// The open check keeps a late cancel from overwriting the outcome and completion time of a
// transfer that has already ended.
Result<void> tx_cancel(Db& db, const TransferId& id, std::int64_t now) {
  return change_in_tx(db,
                      "UPDATE transfers SET status = 'cancelled', completed_at = ?2, "
                      "next_attempt_at = NULL WHERE id = ?1 AND " TRANSFER_IS_OPEN,
                      id, now);
}

Result<void> tx_resume(Db& db, const TransferId& id) {
  return change_in_tx(db,
                      "UPDATE transfers SET status = 'queued' WHERE id = ?1 AND status = "
                      "'paused'",
                      id);
}

// Puts a running transfer back without counting a failure: `retry_count` and the last error stay
// as they are, unlike in `tx_retry` and `tx_requeue_interrupted`.
Result<void> tx_requeue(Db& db, const TransferId& id) {
  return change_in_tx(db, "UPDATE transfers SET status = 'queued' WHERE id = ?1 AND status = 'running'",
                      id);
}

// Starts a failed transfer over with a full set of attempts. It undoes what `mark_failed` wrote
// and clears the progress, and with `next_attempt_at` NULL the row is runnable at once.
Result<void> tx_retry_failed(Db& db, const TransferId& id) {
  return change_in_tx(db,
                      "UPDATE transfers SET status = 'queued', retry_count = 0, "
                      "last_error_code = NULL, next_attempt_at = NULL, completed_at = NULL, "
                      "bytes_completed = 0 WHERE id = ?1 AND status = 'failed'",
                      id);
}

Result<void> tx_mark_failed(Db& db, const TransferId& id, std::string_view code,
                            std::int64_t retry_count, std::int64_t now) {
  return db::with_transaction(db, [&] { return mark_failed(db, id, code, retry_count, now); });
}

// Stores `retry_count` as given, so the caller must already have counted the latest failure. It
// opens no transaction, which lets `tx_retry` use it inside its own.
Result<void> mark_failed(Db& db, const TransferId& id, std::string_view code,
                         std::int64_t retry_count, std::int64_t now) {
  TRY(
      db.execute("UPDATE transfers SET status = 'failed', retry_count = ?2, last_error_code = ?3, "
                 "completed_at = ?4, next_attempt_at = NULL WHERE id = ?1",
                 id, retry_count, code, now));
  return {};
}

// Returns true when the attempts are used up and the transfer is now failed, false when it is
// queued again. `retry_count` is the count before this failure: 0 becomes 1 and, if below the
// limit, sets the next try to `now` + 2 seconds.
Result<bool> tx_retry(Db& db, const TransferId& id, std::string_view code, std::int64_t retry_count,
                      std::int64_t now) {
  return db::with_transaction(db, [&]() -> Result<bool> {
    const std::int64_t failures = one_more_failure(retry_count);
    if (failures >= kMaxAttempts) {
      TRY(mark_failed(db, id, code, failures, now));
      return true;
    }
    TRY(
        db.execute("UPDATE transfers SET status = 'queued', retry_count = ?2, last_error_code = "
                   "?3, next_attempt_at = ?4 WHERE id = ?1",
                   id, failures, code, backoff_until(now, failures)));
    return false;
  });
}

// Uses the same due test as `next_runnable`, but for both directions. Rows still in back-off stay
// queued. Returns how many rows moved.
Result<std::uint64_t> tx_flip_runnable(Db& db, const DriveId& drive, std::int64_t now,
                                       TransferStatus target) {
  return changed_in_tx(db,
                       "UPDATE transfers SET status = ?2 WHERE drive_id = ?1 AND status = 'queued' "
                       "AND (next_attempt_at IS NULL OR next_attempt_at <= ?3)",
                       drive, target, now);
}

// The reverse of `tx_flip_runnable` when given the same status. It requeues every row of the drive
// with that status, however it got there, so passing the paused status would also resume what the
// user paused.
Result<std::uint64_t> tx_restore_waiting(Db& db, const DriveId& drive, TransferStatus waiting) {
  return changed_in_tx(db,
                       "UPDATE transfers SET status = 'queued' WHERE drive_id = ?1 AND status = ?2",
                       drive, waiting);
}

// Counts the interruption as a failed attempt for each row still marked running, with the same
// limit as `tx_retry`: a row at `kMaxAttempts` - 1 reaches the limit and fails. Rows in other
// statuses are untouched.
Result<Requeued> tx_requeue_interrupted(Db& db, const DriveId& drive, std::int64_t now) {
  return db::with_transaction(db, [&]() -> Result<Requeued> {
    Requeued done;
    // MIN keeps the count from overflowing, as one_more_failure does.
    done.failed = TRY(db.execute(
        "UPDATE transfers SET status = 'failed', retry_count = MIN(retry_count, "
        "9223372036854775806) + 1, last_error_code = ?2, completed_at = ?3, next_attempt_at = NULL "
        "WHERE drive_id = ?1 AND status = 'running' AND retry_count >= ?4 - 1",
        drive, kInterruptedCode, now, kMaxAttempts));
    // Must come after the update above, which takes the exhausted rows out of running. Run first,
    // this one would queue them all and leave none to fail. The rows left are below the limit, so
    // adding 1 needs no overflow guard. No new back-off is set.
    done.queued = TRY(db.execute(
        "UPDATE transfers SET status = 'queued', retry_count = retry_count + 1, last_error_code "
        "= ?2 WHERE drive_id = ?1 AND status = 'running'",
        drive, kInterruptedCode));
    return done;
  });
}

}  // namespace tamblorix::core::transfers
