/*
 * Pins down how transfer rows move between statuses: enqueueing, picking due work, backing off,
 * pausing, cancelling, resuming, waiting and recovering from an interruption. The tests queue rows
 * through the fixture's helpers, force columns into a wanted state with SQL fragments given to
 * set(), call a queue function and read the row back with transfer(). The current time is passed
 * in as a plain number, so due times and back-off are compared exactly, without a clock. Rows of
 * one test share a drive, so counts and listings cover whatever that test has queued so far.
 */
#include "tamblorix/core/transfer_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transfer_fixture.hpp"

namespace tamblorix::core::transfers {
namespace {

using contracts::ids::TransferId;

class TransferQueue : public testing::TransferTest {
 protected:
  // Reduces a query result to its ids in row order, so callers can check membership or ordering. A
  // failed query records a non-fatal failure and yields an empty list, so even a test that expects
  // no ids still fails on an error.
  std::vector<TransferId> ids(const Result<std::vector<TransferRow>>& rows) {
    // The streamed detail is evaluated only when the expectation fails, so error() is not reached
    // on a success.
    EXPECT_TRUE(rows) << rows.error().detail();
    std::vector<TransferId> out;
    if (rows) {
      for (const auto& row : *rows) out.push_back(row.id);
    }
    return out;
  }
};

TEST_F(TransferQueue, EnqueueInsertsAQueuedRowOnceWhileATransferIsOpen) {
  const db::ObjectRow obj = add_object(testing::pattern(56));
  const TransferId first = enqueue(obj);
  const TransferRow row = transfer(first);
  EXPECT_EQ(row.drive_id, drive_);
  EXPECT_EQ(row.provider_id, provider_);
  EXPECT_EQ(row.object_id, obj.id);
  EXPECT_EQ(row.status, Status::kQueued);
  EXPECT_EQ(row.priority, 0);
  EXPECT_EQ(row.bytes_total, 56);
  EXPECT_EQ(row.retry_count, 0);
  EXPECT_FALSE(row.next_attempt_at || row.started_at || row.completed_at || row.last_error_code ||
               row.resume_token_encrypted);

  // The same row is forced through the open statuses in turn; enqueueing its object again must
  // hand back the existing id instead of inserting a second row.
  for (const char* open : {"queued", "running", "paused", "waiting_for_network",
                           "waiting_for_unlock", "waiting_for_provider"}) {
    set(first, std::string("status = '") + open + "'");
    EXPECT_EQ(enqueue(obj), first) << open;
  }
  // Another direction is another transfer.
  const TransferId download = enqueue(obj, Direction::kDownload);
  EXPECT_NE(download, first);

  // A closed row no longer blocks its object. `previous` has to follow the newest row: closing
  // `first` every time would leave the latest upload open, and enqueue would then return that one
  // instead of a new id.
  TransferId previous = first;
  for (const char* closed : {"complete", "failed", "cancelled"}) {
    set(previous, std::string("status = '") + closed + "'");
    const TransferId next = enqueue(obj);
    EXPECT_NE(next, previous) << closed;
    previous = next;
  }
  // Three uploads are closed by now, which leaves the last upload and the download. Closed rows
  // drop out of the active list.
  auto active = list_active(db(), drive_);
  EXPECT_THAT(ids(active), ::testing::UnorderedElementsAre(previous, download));
}

TEST_F(TransferQueue, RunnableTransfersAreDueQueuedAndOrderedByPriorityThenAge) {
  // A lower priority number runs first: 0, then 50, then 100. The two rows at 100 get created_at
  // values that run against their insertion order, so the expected result can only come from
  // sorting on created_at.
  const TransferId later_default = queue_upload(10, 100);
  const TransferId first_default = queue_upload(10, 100);
  const TransferId urgent = queue_upload(10, 0);
  const TransferId due_now = queue_upload(10, 50);
  const TransferId not_due = queue_upload(10, 50);
  const TransferId paused = queue_upload(10, 0);
  const TransferId download = enqueue(add_object(testing::pattern(10)), Direction::kDownload);
  set(first_default, "created_at = 1");
  set(later_default, "created_at = 2");
  set(due_now, "next_attempt_at = 500");
  set(not_due, "next_attempt_at = 501");
  set(paused, "status = 'paused'");

  // At time 500 the row due at 500 is in and the row due at 501 is out, so the bound is inclusive,
  // and a row without next_attempt_at counts as due. The paused row stays out although its
  // priority is 0.
  EXPECT_EQ(ids(next_runnable(db(), drive_, 500, Direction::kUpload, 10)),
            (std::vector<TransferId>{urgent, due_now, first_default, later_default}));
  EXPECT_EQ(ids(next_runnable(db(), drive_, 500, Direction::kUpload, 2)),
            (std::vector<TransferId>{urgent, due_now}));
  EXPECT_EQ(ids(next_runnable(db(), drive_, 500, Direction::kDownload, 10)),
            (std::vector<TransferId>{download}));
  // A limit of 0 means no rows, not an unlimited query.
  EXPECT_TRUE(ids(next_runnable(db(), drive_, 500, Direction::kUpload, 0)).empty());
  // Active is wider than runnable: the paused row and the one not yet due are counted too, as is
  // the download.
  EXPECT_EQ(ids(list_active(db(), drive_)).size(), 7u);
}

// tx_retry is given the number of failures before this one, stores that plus one, and delays by
// two to the power of the new count. With failures = 0 the row is due at 1000 + 2 = 1002, with
// failures = 6 at 1000 + 128 = 1128. The bool it returns says whether the transfer has ended for
// good.
TEST_F(TransferQueue, RetriesBackOffTwoToTheNSecondsAndTheEighthFailureIsFinal) {
  const TransferId id = queue_upload(10);
  const std::int64_t now = 1000;
  for (std::int64_t failures = 0; failures < 7; ++failures) {
    auto ended = tx_retry(db(), id, "rate_limited", failures, now);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(*ended);
    const TransferRow row = transfer(id);
    EXPECT_EQ(row.status, Status::kQueued);
    EXPECT_EQ(row.retry_count, failures + 1);
    EXPECT_EQ(row.next_attempt_at, now + (std::int64_t{1} << (failures + 1)));
    EXPECT_EQ(row.last_error_code, "rate_limited");
  }
  EXPECT_EQ(transfer(id).next_attempt_at, now + 128);

  // Seven earlier failures and this one make eight, the limit. The row closes at the time passed
  // in, and its next_attempt_at is cleared rather than left at the old due time.
  auto ended = tx_retry(db(), id, "provider_unavailable", 7, now + 128);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(*ended);
  const TransferRow row = transfer(id);
  EXPECT_EQ(row.status, Status::kFailed);
  EXPECT_EQ(row.retry_count, 8);
  EXPECT_EQ(row.completed_at, now + 128);
  EXPECT_EQ(row.next_attempt_at, std::nullopt);
  EXPECT_EQ(row.last_error_code, "provider_unavailable");
}

TEST_F(TransferQueue, PauseAndCancelChangeOpenTransfersOnlyAndResumeOnlyPausedOnes) {
  const struct {
    const char* status;
    bool open;
  } cases[] = {{"queued", true},    {"running", true}, {"waiting_for_provider", true},
               {"complete", false}, {"failed", false}, {"cancelled", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const TransferId id = queue_upload(10);
    set(id, std::string("status = '") + c.status + "', completed_at = 7");

    // Pausing or cancelling a closed row is not an error; the call succeeds and leaves the status
    // as it was.
    ASSERT_TRUE(tx_pause(db(), id));
    EXPECT_EQ(contracts::enums::as_str(transfer(id).status), c.open ? "paused" : c.status);
    set(id, std::string("status = '") + c.status + "'");
    // The status was put back just before, so cancel meets the case's own status and not the
    // paused one left by the previous step.
    ASSERT_TRUE(tx_cancel(db(), id, 900));
    const TransferRow row = transfer(id);
    EXPECT_EQ(contracts::enums::as_str(row.status), c.open ? "cancelled" : c.status);
    // completed_at was seeded with 7, which tells the two outcomes apart: a cancelled row takes
    // the time passed in, 900, while a row that was already closed keeps its 7.
    EXPECT_EQ(row.completed_at, c.open ? 900 : 7);
  }

  // Resume puts a paused transfer back as it was, back-off included.
  const TransferId paused = queue_upload(10);
  set(paused,
      "status = 'paused', retry_count = 3, last_error_code = 'rate_limited', "
      "next_attempt_at = 4000");
  ASSERT_TRUE(tx_resume(db(), paused));
  const TransferRow resumed = transfer(paused);
  EXPECT_EQ(resumed.status, Status::kQueued);
  EXPECT_EQ(resumed.retry_count, 3);
  EXPECT_EQ(resumed.last_error_code, "rate_limited");
  EXPECT_EQ(resumed.next_attempt_at, 4000);

  const TransferId failed = queue_upload(10);
  set(failed, "status = 'failed'");
  // Resume does not revive a failed row; tx_retry_failed is the call for that. An unknown id,
  // tried below, is no error either.
  ASSERT_TRUE(tx_resume(db(), failed));
  EXPECT_EQ(transfer(failed).status, Status::kFailed);
  EXPECT_TRUE(tx_resume(db(), TransferId::generate()));
}

// A user's retry gives a failed transfer all its attempts again; no other status is touched.
TEST_F(TransferQueue, RetryingAFailedTransferQueuesItAsNew) {
  const TransferId failed = queue_upload(10);
  // Claiming kMaxAttempts - 1 earlier failures makes this one the last, so the row fails at once
  // without looping through the attempts.
  ASSERT_TRUE(tx_retry(db(), failed, "provider_unavailable", kMaxAttempts - 1, 500));
  set(failed, "bytes_completed = 4");
  ASSERT_EQ(transfer(failed).status, Status::kFailed);
  ASSERT_TRUE(tx_retry_failed(db(), failed));
  const TransferRow row = transfer(failed);
  EXPECT_EQ(row.status, Status::kQueued);
  // The count is handed to the next tx_retry as the number of earlier failures, so leaving it at
  // the limit would deny the transfer its new attempts.
  EXPECT_EQ(row.retry_count, 0);
  EXPECT_EQ(row.last_error_code, std::nullopt);
  EXPECT_EQ(row.next_attempt_at, std::nullopt);
  EXPECT_EQ(row.completed_at, std::nullopt);
  EXPECT_EQ(row.bytes_completed, 0);
  // It fails again only after eight more failed attempts.
  auto ended = tx_retry(db(), failed, "rate_limited", row.retry_count, 600);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended);

  for (const char* status : {"paused", "cancelled", "complete", "running"}) {
    SCOPED_TRACE(status);
    const TransferId id = queue_upload(10);
    set(id, std::string("status = '") + status + "', retry_count = 2");
    ASSERT_TRUE(tx_retry_failed(db(), id));
    EXPECT_EQ(contracts::enums::as_str(transfer(id).status), status);
    EXPECT_EQ(transfer(id).retry_count, 2);
  }
}

TEST_F(TransferQueue, WaitingStatusesFlipAndRestoreDueQueuedTransfers) {
  const TransferId due = queue_upload(10);
  const TransferId backing_off = queue_upload(10);
  const TransferId paused = queue_upload(10);
  set(backing_off, "next_attempt_at = 600");
  set(paused, "status = 'paused'");

  // Only one of the three rows flips: `backing_off` is due at 600, after the 500 passed in, and
  // `paused` is not queued.
  auto flipped = tx_flip_runnable(db(), drive_, 500, Status::kWaitingForNetwork);
  ASSERT_TRUE(flipped);
  EXPECT_EQ(*flipped, 1u);
  EXPECT_EQ(transfer(due).status, Status::kWaitingForNetwork);
  EXPECT_EQ(transfer(backing_off).status, Status::kQueued);

  // Restoring matches the given waiting status exactly, so rows waiting for the network are not
  // released when a different wait ends.
  auto restored = tx_restore_waiting(db(), drive_, Status::kWaitingForUnlock);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 0u);
  restored = tx_restore_waiting(db(), drive_, Status::kWaitingForNetwork);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 1u);
  EXPECT_EQ(transfer(due).status, Status::kQueued);
  EXPECT_EQ(transfer(paused).status, Status::kPaused);
}

// A transfer left running by a crash or by an error that ended its pass goes back to the queue,
// as one failed attempt, so that it is not stranded for good.
TEST_F(TransferQueue, InterruptedTransfersReturnToTheQueueAsOneFailedAttempt) {
  const TransferId interrupted = queue_upload(10);
  const TransferId last_attempt = queue_upload(10);
  const TransferId paused = queue_upload(10);
  set(interrupted, "status = 'running', retry_count = 2, next_attempt_at = 300");
  set(last_attempt, "status = 'running', retry_count = 7");
  set(paused, "status = 'paused'");

  // An interruption counts as a failure: 2 earlier ones become 3 and the row is queued again,
  // while 7 become 8 and the row fails for good. The result counts these two outcomes separately.
  auto requeued = tx_requeue_interrupted(db(), drive_, 1000);
  ASSERT_TRUE(requeued);
  EXPECT_EQ(requeued->queued, 1u);
  EXPECT_EQ(requeued->failed, 1u);

  const TransferRow again = transfer(interrupted);
  EXPECT_EQ(again.status, Status::kQueued);
  EXPECT_EQ(again.retry_count, 3);
  EXPECT_EQ(again.last_error_code, kInterruptedCode);
  EXPECT_EQ(again.next_attempt_at, 300);  // due as before: a crash adds no back-off
  const TransferRow failed = transfer(last_attempt);
  EXPECT_EQ(failed.status, Status::kFailed);
  EXPECT_EQ(failed.retry_count, 8);
  EXPECT_EQ(failed.completed_at, 1000);
  EXPECT_EQ(transfer(paused).status, Status::kPaused);
}

TEST_F(TransferQueue, ARowThatDoesNotDecodeFailsTheWholeQuery) {
  queue_upload(10);
  const TransferId broken = queue_upload(10);
  set(broken, "node_id = 'not-a-uuid'");
  auto active = list_active(db(), drive_);
  // The sound row is not returned on its own: one undecodable row turns the entire listing into an
  // error, so a caller never mistakes a partial list for a complete one.
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error().kind(), contracts::error::ErrorKind::kDriveCorrupt);
  EXPECT_EQ(active.error().detail(), "db:row_decode");
}

}  // namespace
}  // namespace tamblorix::core::transfers
