#pragma once

// The transfer queue of a drive: each transfers row asks that one object move between the local
// object store and one storage provider, in one direction. Every change below is one catalogue
// transaction of its own, so a change is stored whole or not at all.
//
// A transfer is closed when its status is complete, failed or cancelled; no change here moves it
// out of those statuses, and a pause or cancel request does not touch it.
//
// Thread use: the caller's thread and Db, like every catalogue function.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::transfers {

template <class T>
using Result = contracts::error::Result<T>;

// 8 attempts in all: the eighth failure of a retryable kind is final.
inline constexpr std::int64_t kMaxAttempts = 8;

// The code recorded on a transfer that a pass found still running: the attempt was cut off by a
// crash or by an error that ended that pass.
inline constexpr std::string_view kInterruptedCode = "transfer_interrupted";

struct TransferRow {
  contracts::ids::TransferId id{};
  contracts::ids::DriveId drive_id{};
  contracts::ids::ProviderId provider_id{};
  contracts::enums::TransferDirection direction = contracts::enums::TransferDirection::kUpload;
  std::optional<contracts::ids::ObjectId> object_id{};  // every direction that runs needs it
  std::optional<contracts::ids::NodeId> node_id{};
  std::optional<contracts::ids::VersionId> version_id{};
  contracts::enums::TransferStatus status = contracts::enums::TransferStatus::kQueued;
  std::int64_t priority = 100;  // lower runs first
  std::int64_t bytes_total = 0;
  std::int64_t bytes_completed = 0;
  std::int64_t retry_count = 0;                   // failed attempts so far
  std::optional<std::int64_t> next_attempt_at{};  // a queued transfer waits until then
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at{};  // first start only
  std::optional<std::int64_t> completed_at{};
  std::optional<std::string> last_error_code{};
  std::optional<db::Bytes> resume_token_encrypted{};  // carried as stored

  friend bool operator==(const TransferRow&, const TransferRow&) = default;
};

// The counters of one transfer pass.
struct DrainSummary {
  std::uint64_t started = 0;    // transfers set running
  std::uint64_t completed = 0;  // transfers that ended complete
  std::uint64_t failed = 0;     // transfers that ended failed, whatever the reason
  std::uint64_t waiting = 0;    // transfers moved into a waiting status

  friend bool operator==(const DrainSummary&, const DrainSummary&) = default;
};

// One progress report of a running transfer.
struct TransferProgress {
  contracts::ids::TransferId id{};
  std::int64_t bytes_completed = 0;
  std::int64_t bytes_total = 0;
  contracts::enums::TransferStatus status = contracts::enums::TransferStatus::kRunning;
  contracts::enums::TransferDirection direction = contracts::enums::TransferDirection::kUpload;
  std::optional<contracts::ids::NodeId> node_id{};  // the row's, so that a listener can tell the file

  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// Receives progress reports on the thread that runs the pass; empty means no reports.
using ProgressFn = std::function<void(const TransferProgress&)>;

// Every open transfer of the drive, by priority, then creation time.
[[nodiscard]] Result<std::vector<TransferRow>> list_active(db::Db& db,
                                                           const contracts::ids::DriveId& drive);
// Which part of its file version an open transfer's object is: one of its chunks (index from 0,
// of `count`), or its manifest. Transfers whose object is no part of their version are left out.
struct TransferPart {
  contracts::ids::TransferId id{};
  bool manifest = false;
  std::int64_t index = 0;
  std::int64_t count = 0;

  friend bool operator==(const TransferPart&, const TransferPart&) = default;
};
// The parts of every open transfer of the drive, in one statement (a listing of a large queue
// asks for all of them at once).
[[nodiscard]] Result<std::vector<TransferPart>> active_parts(db::Db& db,
                                                             const contracts::ids::DriveId& drive);
// At most `limit` queued transfers of the direction that are due at `now` (no next_attempt_at,
// or one not after now), in the same order.
[[nodiscard]] Result<std::vector<TransferRow>> next_runnable(
    db::Db& db, const contracts::ids::DriveId& drive, std::int64_t now,
    contracts::enums::TransferDirection direction, std::uint64_t limit);
// The newest open transfer of the object in that direction, if any.
[[nodiscard]] Result<std::optional<contracts::ids::TransferId>> latest_open(
    db::Db& db, const contracts::ids::DriveId& drive, const contracts::ids::ObjectId& object,
    contracts::enums::TransferDirection direction);
// One transfer by id, or nothing.
[[nodiscard]] Result<std::optional<TransferRow>> get_transfer(db::Db& db,
                                                              const contracts::ids::TransferId& id);

// Queues a transfer of `object`, unless one is already open for it in that direction: then that
// transfer's id is returned and nothing is inserted.
[[nodiscard]] Result<contracts::ids::TransferId> tx_enqueue_uploads(
    db::Db& db, const contracts::ids::DriveId& drive, const contracts::ids::ObjectId& object,
    contracts::enums::TransferDirection direction, const contracts::ids::ProviderId& provider,
    const std::optional<contracts::ids::NodeId>& node,
    const std::optional<contracts::ids::VersionId>& version, std::int64_t priority,
    std::int64_t bytes_total);

// Running, keeping started_at from the first start. Whatever the row's status: only the pass
// calls it, on a row it has just read queued.
[[nodiscard]] Result<void> tx_mark_running(db::Db& db, const contracts::ids::TransferId& id,
                                           std::int64_t now);
[[nodiscard]] Result<void> tx_set_bytes_completed(db::Db& db, const contracts::ids::TransferId& id,
                                                  std::int64_t bytes);
[[nodiscard]] Result<void> tx_mark_complete(db::Db& db, const contracts::ids::TransferId& id,
                                            std::int64_t now);
// Pause and cancel change an open transfer only; a closed one keeps its final status.
[[nodiscard]] Result<void> tx_pause(db::Db& db, const contracts::ids::TransferId& id);
[[nodiscard]] Result<void> tx_cancel(db::Db& db, const contracts::ids::TransferId& id,
                                     std::int64_t now);
// Queued again, keeping retry count, last error and next_attempt_at; only a paused transfer.
// The caller also withdraws the pause request (ControlRegistry::clear_pause), or the pass would
// pause the transfer again when it next picks it.
[[nodiscard]] Result<void> tx_resume(db::Db& db, const contracts::ids::TransferId& id);
// A running transfer whose attempt was stopped from outside (the drive locked), not failed:
// queued again as it was, with no failed attempt counted. Only a running transfer.
[[nodiscard]] Result<void> tx_requeue(db::Db& db, const contracts::ids::TransferId& id);
// The user's retry of a failed transfer: queued again as if new (no failed attempts, no error,
// no wait, no progress, not completed), so that it gets its full eight attempts. Only a failed
// transfer; any other status is left as it is.
[[nodiscard]] Result<void> tx_retry_failed(db::Db& db, const contracts::ids::TransferId& id);
// `retry_count` is the new count (the old one plus one).
[[nodiscard]] Result<void> tx_mark_failed(db::Db& db, const contracts::ids::TransferId& id,
                                          std::string_view code, std::int64_t retry_count,
                                          std::int64_t now);
// Records one more failure with `code` (`retry_count` is the count before it): queued again
// after 2^n seconds (n the new count), or failed at the eighth failure. True when it failed.
[[nodiscard]] Result<bool> tx_retry(db::Db& db, const contracts::ids::TransferId& id,
                                    std::string_view code, std::int64_t retry_count,
                                    std::int64_t now);
// Moves the drive's due queued transfers into `target` (a waiting status); returns how many.
[[nodiscard]] Result<std::uint64_t> tx_flip_runnable(db::Db& db,
                                                     const contracts::ids::DriveId& drive,
                                                     std::int64_t now,
                                                     contracts::enums::TransferStatus target);
// Queues again every transfer of the drive in `waiting`; returns how many.
[[nodiscard]] Result<std::uint64_t> tx_restore_waiting(db::Db& db,
                                                       const contracts::ids::DriveId& drive,
                                                       contracts::enums::TransferStatus waiting);

// What tx_requeue_interrupted did.
struct Requeued {
  std::uint64_t queued = 0;  // back in the queue
  std::uint64_t failed = 0;  // that was their eighth attempt
};

// Transfers of the drive still marked running when a pass starts were cut off by a crash or by
// an error that ended the previous pass; left running, they would never be picked again. Each
// counts as one failed attempt with "transfer_interrupted": queued again at once (the next pass
// retries it without back-off), or failed when it was the eighth, so a transfer whose attempt
// always ends the pass cannot stall every later pass for good.
// REQUIRES: no pass of this drive is running (the drive's Db is used by one pass at a time).
[[nodiscard]] Result<Requeued> tx_requeue_interrupted(db::Db& db,
                                                      const contracts::ids::DriveId& drive,
                                                      std::int64_t now);

// The retry count after one more failure, saturating.
[[nodiscard]] std::int64_t one_more_failure(std::int64_t retry_count);

}  // namespace tamblorix::core::transfers
