/*
 * Checks how the result of one transfer attempt is turned into catalogue rows, audit events,
 * counters, progress reports and registry changes. Each test queues transfers, marks one running
 * and applies an outcome to it, then reads the rows back. The counters and the set of refused
 * providers live in the fixture and carry over from one call to the next, as they would within a
 * single pass. The later tests use SQL triggers to make a write fail and check that neither the
 * rows nor the state in memory have moved.
 */
#include "tamblorix/core/transfer_outcome.hpp"

#include <gtest/gtest.h>

#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "transfer_fixture.hpp"

namespace tamblorix::core::transfers {
namespace {

using contracts::ids::ProviderId;
using contracts::ids::TransferId;
using provider_api::ProviderError;

class TransferOutcomeTest : public testing::TransferTest {
 protected:
  // Applies `outcome` to the transfer as it is now, after marking it running.
  Result<void> apply(const TransferId& id, const TransferOutcome& outcome) {
    // Marking comes first because the row handed to apply_outcome is read afterwards and must
    // already show the running status. This is also what sets started_at.
    EXPECT_TRUE(tx_mark_running(db(), id, kNow));
    return apply_outcome(db(), drive_, transfer(id), outcome, registry_, progress_, kNow, summary_,
                         rejected_);
  }

  // Differs from the 100 that the fixtures write, so a 5000 found in a row was put there by the
  // calls under test.
  static constexpr std::int64_t kNow = 5000;
  ControlRegistry registry_;
  std::vector<TransferProgress> reports_;
  ProgressFn progress_ = [this](const TransferProgress& p) { reports_.push_back(p); };
  // Never reset by apply: a test that wants the counts of one outcome alone, or a new pass, clears
  // this and rejected_ itself.
  DrainSummary summary_;
  RejectedProviders rejected_;
};

TEST_F(TransferOutcomeTest, CompletedRecordsAllBytesAndReportsOnce) {
  const TransferId id = queue_upload(300);
  // The outcome is given no byte count, so the 300 expected below comes from the size stored when
  // the transfer was queued.
  ASSERT_TRUE(apply(id, Completed{}));
  const TransferRow row = transfer(id);
  EXPECT_EQ(row.status, Status::kComplete);
  EXPECT_EQ(row.bytes_completed, 300);
  EXPECT_EQ(row.completed_at, kNow);
  EXPECT_EQ(row.started_at, kNow);
  EXPECT_EQ(summary_, (DrainSummary{.completed = 1}));
  EXPECT_EQ(reports_,
            (std::vector<TransferProgress>{{id, 300, 300, Status::kComplete, Direction::kUpload}}));
}

TEST_F(TransferOutcomeTest, OperationCancelledFollowsTheRecordedRequest) {
  const struct {
    ControlSignal request;
    Status status;
    std::uint64_t failed;
  } cases[] = {{ControlSignal::kCancel, Status::kCancelled, 0},
               {ControlSignal::kPause, Status::kPaused, 0},
               {ControlSignal::kNone, Status::kFailed, 1}};
  for (const auto& c : cases) {
    summary_ = {};
    const TransferId id = queue_upload(10);
    if (c.request == ControlSignal::kCancel) registry_.request_cancel(id);
    if (c.request == ControlSignal::kPause) registry_.request_pause(id);
    // The error is the same in all three cases; only the request in the registry decides between
    // cancelled, paused and failed. With none recorded it counts as an ordinary failure, with an
    // error code and one retry.
    ASSERT_TRUE(apply(id, ProviderError::cancelled()));
    const TransferRow row = transfer(id);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(summary_.failed, c.failed);
    EXPECT_EQ(registry_.signal(id), ControlSignal::kNone);  // acted on, so forgotten
    if (c.request == ControlSignal::kNone) {
      EXPECT_EQ(row.last_error_code, "operation_cancelled");
      EXPECT_EQ(row.retry_count, 1);
    }
  }
  EXPECT_TRUE(reports_.empty());
}

TEST_F(TransferOutcomeTest, RefusedCredentialsParkOnlyTheProvidersQueuedTransfers) {
  const TransferId refused = queue_upload(10);
  const TransferId queued = queue_upload(10);
  // Still has the queued status, but its next attempt at 9999 lies after kNow. It is parked all
  // the same, so being due does not matter.
  const TransferId backing_off = queue_upload(10);
  const TransferId paused = queue_upload(10);
  const TransferId waiting = queue_upload(10);
  set(backing_off, "next_attempt_at = 9999");
  set(paused, "status = 'paused'");
  set(waiting, "status = 'waiting_for_network'");
  // Belongs to the same drive, which shows that parking goes by provider and not by drive.
  const ProviderId other = add_provider();
  const TransferId elsewhere =
      enqueue(add_object(testing::pattern(10)), Direction::kUpload, 0, other);

  ASSERT_TRUE(apply(refused, ProviderError::authentication_failed()));
  const TransferRow row = transfer(refused);
  EXPECT_EQ(row.status, Status::kFailed);
  EXPECT_EQ(row.last_error_code, "authentication_failed");
  EXPECT_EQ(row.retry_count, 1);
  EXPECT_EQ(row.completed_at, kNow);
  EXPECT_EQ(transfer(queued).status, Status::kWaitingForProvider);
  EXPECT_EQ(transfer(backing_off).status, Status::kWaitingForProvider);
  EXPECT_EQ(transfer(paused).status, Status::kPaused);
  EXPECT_EQ(transfer(waiting).status, Status::kWaitingForNetwork);
  EXPECT_EQ(transfer(elsewhere).status, Status::kQueued);
  // The two waiting are the queued and the backing-off transfer. The paused one and the one
  // waiting for the network keep their own status and are not counted.
  EXPECT_EQ(summary_, (DrainSummary{.failed = 1, .waiting = 2}));
  EXPECT_EQ(rejected_, RejectedProviders{provider_});
}

TEST_F(TransferOutcomeTest, IntegrityAndCredentialFailuresAreAuditedWithTheirStatusChange) {
  // No nodes row is made for this id; it is written straight into the transfer so that the audit
  // event can be seen to take its node from there.
  const contracts::ids::NodeId node = contracts::ids::NodeId::generate();
  const TransferId mismatch = queue_upload(10);
  set(mismatch, "node_id = '" + node.to_string() + "'");
  const TransferId refused = queue_upload(10);
  ASSERT_TRUE(apply(mismatch, HashMismatch{}));
  ASSERT_TRUE(apply(refused, ProviderError::authentication_failed()));

  const TransferRow row = transfer(mismatch);
  EXPECT_EQ(row.status, Status::kFailed);
  EXPECT_EQ(row.last_error_code, "integrity_mismatch");
  EXPECT_EQ(row.retry_count, 1);
  EXPECT_EQ(row.completed_at, kNow);
  // Nothing is counted as waiting: when the credentials are refused, the provider's only other
  // transfer has already failed, so none is left to park.
  EXPECT_EQ(summary_, (DrainSummary{.failed = 2}));

  auto events = db::list_audit_events(db(), drive_);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  const db::AuditRow& integrity = (*events)[0];
  EXPECT_EQ(integrity.event_type, "sync_integrity_failure");
  EXPECT_EQ(integrity.severity, "error");
  EXPECT_EQ(integrity.summary, "integrity check failed");
  EXPECT_EQ(integrity.node_id, node);
  EXPECT_FALSE(integrity.device_id || integrity.share_id || integrity.details_encrypted);
  const db::AuditRow& credentials = (*events)[1];
  EXPECT_EQ(credentials.event_type, "provider_auth_failure");
  EXPECT_EQ(credentials.severity, "error");
  EXPECT_EQ(credentials.summary, "provider rejected credentials");
  EXPECT_EQ(credentials.node_id, std::nullopt);
  // The count returned covers both events, so each was added as a valid link of the drive's chain.
  auto checked = audit::verify_chain(db(), drive_);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, 2u);

  // A second refusal of a provider already refused in the pass (an upload that was in flight
  // beside the first) waits with the provider's other transfers: no second failure, no event.
  const TransferId beside = queue_upload(10);
  EXPECT_TRUE(apply(beside, ProviderError::authentication_failed()));
  EXPECT_EQ(transfer(beside).status, Status::kWaitingForProvider);
  EXPECT_EQ(transfer(beside).retry_count, 0);
  EXPECT_EQ(summary_, (DrainSummary{.failed = 2, .waiting = 1}));
  EXPECT_EQ(db::list_audit_events(db(), drive_)->size(), 2u);
  // Starts a new pass. Were the provider still in rejected_, the refusal below would only be set
  // waiting, which writes no event and so would never meet the trigger.
  summary_ = {};
  rejected_.clear();

  // An event that cannot be written takes the status change with it.
  const TransferId unaudited = queue_upload(10);
  const TransferId parked = queue_upload(10);
  // ABORT undoes just the failing insert, so status changes made earlier in the same transaction
  // disappear only if the whole transaction is rolled back.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(apply(unaudited, HashMismatch{}));
  // The same transfer can be applied twice because the first failure left it running, and marking
  // a running transfer again succeeds. This outcome would also park the other queued transfer,
  // whose status must be rolled back too.
  EXPECT_FALSE(apply(unaudited, ProviderError::authentication_failed()));
  EXPECT_EQ(transfer(unaudited).status, Status::kRunning);
  EXPECT_EQ(transfer(parked).status, Status::kQueued);
  EXPECT_EQ(summary_, DrainSummary{});
}

TEST_F(TransferOutcomeTest, AFailedCatalogueChangeLeavesCountersAndRequestsAsTheyWere) {
  const TransferId id = queue_upload(10);
  registry_.request_cancel(id);
  // Has to precede the trigger, which refuses every update of transfers, this one included. For
  // the same reason the loop calls apply_outcome directly instead of the helper that marks first.
  ASSERT_TRUE(tx_mark_running(db(), id, kNow));
  sql("CREATE TRIGGER refuse BEFORE UPDATE ON transfers BEGIN SELECT RAISE(ABORT, 'no'); END");
  const TransferRow row = transfer(id);
  for (const TransferOutcome& outcome :
       {TransferOutcome(Completed{}), TransferOutcome(HashMismatch{}),
        TransferOutcome(ProviderError::cancelled()),
        TransferOutcome(ProviderError::authentication_failed()),
        TransferOutcome(ProviderError::unavailable("x"))}) {
    // One row serves all five outcomes, since each failed call leaves the stored transfer as it
    // was.
    auto applied =
        apply_outcome(db(), drive_, row, outcome, registry_, progress_, kNow, summary_, rejected_);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().kind(), contracts::error::ErrorKind::kInternal);
  }
  // Counters, refused providers, reports and the registry may change only once the catalogue
  // change has succeeded. The cancel request in particular has to survive, so that a later attempt
  // can still act on it.
  EXPECT_EQ(summary_, DrainSummary{});
  EXPECT_TRUE(rejected_.empty());
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(registry_.signal(id), ControlSignal::kCancel);
  EXPECT_EQ(transfer(id).status, Status::kRunning);
}

}  // namespace
}  // namespace tamblorix::core::transfers
