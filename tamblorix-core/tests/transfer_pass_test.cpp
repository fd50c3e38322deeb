/*
 * Runs drain_pass against a real catalogue and object store with in-memory or local-folder
 * providers, then compares the summary, the transfer and object rows, the provider's contents and
 * the progress reports. Tests queue rows first, shape the pass through PassInputs or a provider
 * wrapper, and read the outcome back from the database, since the summary alone does not say which
 * transfer ended how. Time is the number handed to the pass, so back-off is tested by passing a
 * later value rather than by waiting. Pause and cancel requests travel through the shared
 * registry_, and the provider under test must be in providers_ before the pass starts. The last
 * tests cover errors that end the whole pass and leave the row running.
 */
#include "tamblorix/core/transfer_pass.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>

#include "hooked_provider.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "transfer_pass_fixture.hpp"

namespace tamblorix::core::transfers {
namespace {

namespace fs = std::filesystem;
using base::runtime::block_on;
using contracts::enums::LocalState;
using contracts::enums::RemoteState;
using contracts::error::ErrorKind;
using contracts::ids::ObjectId;
using contracts::ids::ProviderId;
using contracts::ids::TransferId;
using provider_api::ProviderError;
using provider_api::ProviderErrorKind;
using provider_api::testing::MemoryProvider;
using provider_api::testing::Operation;
using testing::HookedProvider;

// The sizes sit on both sides of a frame boundary: no bytes, exactly 65536, and one byte more. The
// priorities differ from the order of queueing, and the fixture's three upload slots let all three
// go in one pass.
TEST_F(TransferPass, UploadsEachObjectUnderItsKeyAndReportsStartAndEnd) {
  const TransferId empty = queue_upload(0, 2);
  const TransferId one_frame = queue_upload(65536, 0);
  const TransferId two_frames = queue_upload(65537, 1);

  // Fields left out of the expected summary are zero, so this comparison also proves that nothing
  // failed and nothing was left waiting.
  EXPECT_EQ(pass(), (DrainSummary{.started = 3, .completed = 3}));

  for (const TransferId& id : {empty, one_frame, two_frames}) {
    const TransferRow row = transfer(id);
    EXPECT_EQ(row.status, Status::kComplete);
    EXPECT_EQ(row.bytes_completed, row.bytes_total);
    // Both times equal kNow because the pass stamps rows with the time it was given, not with the
    // wall clock.
    EXPECT_EQ(row.started_at, kNow);
    EXPECT_EQ(row.completed_at, kNow);
    const db::ObjectRow obj = object(*row.object_id);
    EXPECT_EQ(obj.remote_state, RemoteState::kUploaded);
    // Spells the key layout out by hand, so that a change in keys::object shows up here: an id
    // starting with "ab" is stored as objects/ab/ followed by the whole id.
    EXPECT_EQ(key_of(obj), "objects/" + obj.id.to_simple().substr(0, 2) + "/" + obj.id.to_simple());
    // The provider must hold the same bytes as the local store's encrypted file, which is why
    // encrypted_size is the length to read.
    EXPECT_EQ(memory_->stored(key_of(obj)),
              store_->read_object(obj.id, obj.encrypted_size).value());
  }
  // The three run side by side; each reports its start and then its end with every byte.
  for (const TransferId& id : {empty, one_frame, two_frames}) {
    std::vector<TransferProgress> own;
    // Reports of uploads running together can interleave, so they are split by transfer before
    // their order is compared.
    for (const auto& report : reports_) {
      if (report.id == id) own.push_back(report);
    }
    const std::int64_t total = transfer(id).bytes_total;
    // An exact list: these uploads end too quickly for a report in between, and a stray or
    // repeated one would fail the test.
    EXPECT_EQ(own, (std::vector<TransferProgress>{
                       {id, 0, total, Status::kRunning, Direction::kUpload},
                       {id, total, total, Status::kComplete, Direction::kUpload},
                   }));
  }
}

// Queues more work than one pass takes, in all five directions, to pin the order of the directions
// and what each slot count limits.
TEST_F(TransferPass, DrainsEveryDueUploadThenTakesTheOtherDirectionsInTurnWithinTheirSlots) {
  std::vector<TransferId> uploads;
  for (int i = 0; i < 4; ++i) uploads.push_back(queue_upload(10, i));
  std::vector<TransferId> downloads;
  for (int i = 0; i < 2; ++i) {
    const db::Bytes bytes = testing::pattern(20, 1);
    downloads.push_back(queue_remote(bytes, Direction::kDownload, bytes, i).id);
  }
  const TransferId remote_delete =
      queue_remote(testing::pattern(5), Direction::kRemoteDelete, testing::pattern(5)).id;
  const TransferId verification =
      queue_remote(testing::pattern(7), Direction::kVerification, testing::pattern(7)).id;
  const TransferId copy =
      queue_remote(testing::pattern(9), Direction::kRemoteCopy, testing::pattern(9)).id;

  PassInputs in = inputs();
  in.upload_slots = 2;
  in.download_slots = 1;
  // Seven is four uploads, one download, one remote deletion and one verification. The second
  // download exceeds its single slot, and the remote copy is not picked up by the pass.
  EXPECT_EQ(pass(std::move(in)), (DrainSummary{.started = 7, .completed = 7}));

  std::vector<TransferId> started;
  for (const auto& report : reports_) {
    // A transfer can report kRunning again with bytes done, so only the report at zero bytes
    // counts as its start.
    if (report.status == Status::kRunning && report.bytes_completed == 0) {
      started.push_back(report.id);
    }
  }
  // Upload slots bound the uploads in flight, not the pass: all four go, the first two first.
  ASSERT_EQ(started.size(), 7u);
  // With two slots the uploads of priority 0 and 1 start first, the lower number going ahead. The
  // other two start whenever a slot frees, so the four together are compared without order.
  EXPECT_EQ((std::vector<TransferId>(started.begin(), started.begin() + 2)),
            (std::vector<TransferId>{uploads[0], uploads[1]}));
  EXPECT_THAT((std::vector<TransferId>(started.begin(), started.begin() + 4)),
              ::testing::UnorderedElementsAreArray(uploads));
  // Nothing from another direction starts until the uploads are drained, and downloads then come
  // before deletions and verifications.
  EXPECT_EQ((std::vector<TransferId>(started.begin() + 4, started.end())),
            (std::vector<TransferId>{downloads[0], remote_delete, verification}));
  for (const TransferId& id : uploads) EXPECT_EQ(transfer(id).status, Status::kComplete);
  for (const TransferId& id : {downloads[1], copy}) {
    EXPECT_EQ(transfer(id).status, Status::kQueued);
  }

  // A slot count of 0 skips the direction.
  reports_.clear();
  const TransferId later = queue_upload(10);
  PassInputs no_uploads = inputs();
  no_uploads.upload_slots = 0;
  // The one transfer started is the download left over from the first pass. The new upload stays
  // queued for lack of slots, and the remote copy is passed over again.
  EXPECT_EQ(pass(std::move(no_uploads)), (DrainSummary{.started = 1, .completed = 1}));
  EXPECT_EQ(transfer(downloads[1]).status, Status::kComplete);
  EXPECT_EQ(transfer(later).status, Status::kQueued);
  EXPECT_EQ(transfer(copy).status, Status::kQueued);
}

// Uploads run side by side, as many as their slots, and the next one starts as soon as one ends.
TEST_F(TransferPass, UploadsRunSideBySideUpToTheirSlots) {
  auto hooked = std::make_shared<HookedProvider>(memory_);
  // Slows the body down so that uploads overlap long enough to be counted in flight together.
  // Without the delay one could end before the next begins, and the peak would stay below the slot
  // count.
  hooked->chunk_delay = std::chrono::milliseconds(5);
  providers_[provider_.to_string()] = hooked;
  std::vector<TransferId> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(queue_upload(3 * 65536, i));

  // Seven uploads are more than either slot count, so the slots can be filled: with three slots,
  // at least three uploads are ready at the start.
  for (const std::uint64_t slots : {1u, 3u}) {
    SCOPED_TRACE(slots);
    hooked->most_in_flight = 0;
    // The second round reuses the same seven rows, which the first round left complete, so they
    // have to be put back in the queue.
    for (const TransferId& id : ids) set(id, "status = 'queued'");
    PassInputs in = inputs();
    in.upload_slots = slots;
    EXPECT_EQ(pass(std::move(in)), (DrainSummary{.started = 7, .completed = 7}));
    // Equality checks both sides: more would break the limit, fewer would mean that slots stood
    // idle.
    EXPECT_EQ(hooked->most_in_flight, slots);
    for (const TransferId& id : ids) EXPECT_EQ(transfer(id).status, Status::kComplete);
  }
}

// While an upload runs, how far it is reaches both the progress callback and its row, so that a
// listing of the queue taken meanwhile shows it running with its bytes.
TEST_F(TransferPass, ARunningUploadReportsAndRecordsItsBytesAsItGoes) {
  auto hooked = std::make_shared<HookedProvider>(memory_);
  // Eight frames at 25 ms each take about 200 ms, against a report interval of 20 ms set below,
  // which leaves room for the two or more reports the test requires.
  hooked->chunk_delay = std::chrono::milliseconds(25);
  providers_[provider_.to_string()] = hooked;
  const TransferId id = queue_upload(8 * 65536);
  std::vector<TransferRow> seen;  // the row as a listing saw it at each report
  on_report_ = [&](const TransferProgress& p) {
    // Reads the row from inside the callback, at the very moment of the report. The start report
    // at zero bytes is left out, so that seen and reported have matching indexes.
    if (p.status == Status::kRunning && p.bytes_completed > 0) seen.push_back(transfer(id));
  };

  PassInputs in = inputs();
  in.progress_every = std::chrono::milliseconds(20);
  EXPECT_EQ(pass(std::move(in)), (DrainSummary{.started = 1, .completed = 1}));

  std::vector<std::int64_t> reported;
  for (const auto& p : reports_) {
    if (p.status == Status::kRunning && p.bytes_completed > 0) reported.push_back(p.bytes_completed);
  }
  ASSERT_GE(reported.size(), 2u);
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_LE(reported.back(), 8 * 65536);
  EXPECT_EQ(reports_.back(),
            (TransferProgress{id, 8 * 65536, 8 * 65536, Status::kComplete, Direction::kUpload}));
  // Each report is in the row before the next one is made.
  for (std::size_t i = 1; i < seen.size(); ++i) {
    // The row read during report i holds the bytes of report i - 1, because a report reaches the
    // callback before its own bytes are seen in the row. If the reports say 65536 and then 131072,
    // seen[1] shows 65536. Index 0 has no earlier report to compare with.
    EXPECT_EQ(seen[i].status, Status::kRunning);
    EXPECT_EQ(seen[i].bytes_completed, reported[i - 1]);
  }
}

// A stop (the drive locking) ends the pass; the uploads it cut short are queued again as they
// were, with no failed attempt counted, and the next pass sends them.
TEST_F(TransferPass, AStopEndsRunningUploadsWithoutCountingAFailure) {
  auto hooked = std::make_shared<HookedProvider>(memory_);
  hooked->chunk_delay = std::chrono::milliseconds(30);
  providers_[provider_.to_string()] = hooked;
  std::vector<TransferId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(queue_upload(6 * 65536, i));
  std::stop_source stop;
  hooked->on_body_chunk = [&](std::size_t chunk) {
    // Asks for the stop at the third of six frames, so the upload is under way and still has
    // frames left to send.
    if (chunk == 2) stop.request_stop();
  };

  PassInputs in = inputs();
  in.upload_slots = 2;
  in.stop = stop.get_token();
  // Two slots let two uploads start. Cut short, they count as neither completed nor failed, and
  // the other two are never started.
  EXPECT_EQ(pass(std::move(in)), (DrainSummary{.started = 2}));
  for (const TransferId& id : ids) {
    const TransferRow row = transfer(id);
    EXPECT_EQ(row.status, Status::kQueued);
    EXPECT_EQ(row.retry_count, 0);
    EXPECT_EQ(row.last_error_code, std::nullopt);
  }

  hooked->on_body_chunk = nullptr;
  // A pass without the stop token starts all four, the two that were cut short included, which
  // shows that they were due again at once.
  EXPECT_EQ(pass(), (DrainSummary{.started = 4, .completed = 4}));
}

// Maps each provider error to its effect on the row. Retried kinds go back to the queue with a
// time for the next attempt, the others fail at the first attempt.
TEST_F(TransferPass, EachProviderErrorKindLeadsToItsOutcome) {
  const struct {
    ProviderError error;
    Status status;
    bool retried;
  } cases[] = {
      {ProviderError::unavailable("down"), Status::kQueued, true},
      {ProviderError::authentication_failed(), Status::kFailed, false},
      {ProviderError::permission_denied(), Status::kFailed, false},
      {ProviderError::not_found("k"), Status::kFailed, false},
      {ProviderError::conflict("c"), Status::kFailed, false},
      {ProviderError::rate_limited(60'000), Status::kQueued, true},
      {ProviderError::quota_exceeded(), Status::kFailed, false},
      {ProviderError::integrity_mismatch("ciphertext hash mismatch"), Status::kFailed, false},
      {ProviderError::network_denied("offline"), Status::kQueued, true},
      {ProviderError::cancelled(), Status::kFailed, false},
      {ProviderError::unsupported("x"), Status::kFailed, false},
      {ProviderError::internal("boom"), Status::kQueued, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.debug_string());
    const TransferId id = queue_upload(100);
    faulty_->clear_faults();
    // The fault fires once and is cleared before the next case, so one case cannot leak into
    // another.
    faulty_->add_fault({.operation = Operation::kPutObject, .error = c.error, .times = 1});

    // Refused credentials hold a provider back only within their own pass: the case after
    // authentication_failed still starts its transfer on the same provider.
    const DrainSummary summary = pass();
    EXPECT_EQ(summary.started, 1u);
    // Only a final failure is counted. A transfer put back for a retry shows up in started alone.
    EXPECT_EQ(summary.failed, c.retried ? 0u : 1u);
    const TransferRow row = transfer(id);
    EXPECT_EQ(row.status, c.status);
    EXPECT_EQ(row.last_error_code, c.error.code());
    // The attempt is counted whether or not another one follows, so a final failure also records
    // 1.
    EXPECT_EQ(row.retry_count, 1);
    // The provider's retry-after time is not used: the back-off is the same for every kind.
    EXPECT_EQ(row.next_attempt_at,
              c.retried ? std::optional<std::int64_t>(kNow + 2) : std::nullopt);
    EXPECT_EQ(object_of(id).remote_state, RemoteState::kNotUploaded);
    EXPECT_FALSE(memory_->stored(key_of(object_of(id))));
    // Nothing left to run for the next case.
    set(id, "status = 'cancelled'");
  }
}

// Walks one transfer through its eight attempts, once with a provider that answers with an error
// and once with no provider loaded. Both follow the same schedule and end with the same error
// code.
TEST_F(TransferPass, RetriesOnTheBackOffScheduleAndFailsAtTheEighthAttempt) {
  for (const bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "provider failing" : "provider not loaded");
    faulty_->clear_faults();
    // No times limit here: the fault has to last through all the attempts.
    faulty_->add_fault(
        {.operation = Operation::kPutObject, .error = ProviderError::unavailable("down")});
    if (!loaded) providers_.clear();
    const TransferId id = queue_upload(10);

    std::int64_t now = kNow;
    for (std::int64_t attempt = 1; attempt <= 8; ++attempt) {
      // Not due yet: nothing happens.
      if (attempt > 1) {
        // One second before the due time the pass must leave the row alone. The retry_count check
        // after the next pass would also catch an attempt made too early.
        EXPECT_EQ(pass(now - 1), (DrainSummary{})) << attempt;
      }
      const DrainSummary summary = pass(now);
      // Without a loaded provider the transfer never counts as started, yet the attempt is still
      // charged to it.
      EXPECT_EQ(summary.started, loaded ? 1u : 0u);
      EXPECT_EQ(summary.failed, attempt == 8 ? 1u : 0u);
      const TransferRow row = transfer(id);
      EXPECT_EQ(row.retry_count, attempt);
      EXPECT_EQ(row.last_error_code, "provider_unavailable");
      if (attempt < 8) {
        EXPECT_EQ(row.status, Status::kQueued);
        // The wait doubles: 2 seconds after the first attempt, 4 after the second, up to 128 after
        // the seventh. From kNow = 10000 the attempts fall at 10000, 10002, 10006 and so on, the
        // eighth at 10254.
        EXPECT_EQ(row.next_attempt_at, now + (std::int64_t{1} << attempt));
        now = *row.next_attempt_at;
      } else {
        EXPECT_EQ(row.status, Status::kFailed);
        EXPECT_EQ(row.completed_at, now);
        EXPECT_EQ(row.next_attempt_at, std::nullopt);
      }
    }
    // started_at keeps the time of the first start; the later attempts do not move it.
    EXPECT_EQ(transfer(id).started_at, loaded ? std::optional<std::int64_t>(kNow) : std::nullopt);
  }
  // All eight calls come from the first round. With the provider missing, nothing reaches it.
  EXPECT_EQ(faulty_->calls(Operation::kPutObject), 8u);
}

TEST_F(TransferPass, RefusedCredentialsStopTheProvidersOtherTransfersForThePass) {
  const TransferId refused = queue_upload(10, 0);
  const TransferId same_provider = queue_upload(10, 1);
  const TransferId download =
      queue_remote(testing::pattern(10), Direction::kDownload, testing::pattern(10)).id;
  const ProviderId other = add_provider();
  auto other_memory = std::make_shared<MemoryProvider>();
  // The second provider is registered without the fault wrapper, so the refusal below cannot touch
  // it.
  providers_[other.to_string()] = other_memory;
  const db::ObjectRow elsewhere_object = add_object(testing::pattern(10, 4));
  const TransferId elsewhere = enqueue(elsewhere_object, Direction::kUpload, 2, other);
  faulty_->add_fault(
      {.operation = Operation::kPutObject, .error = ProviderError::authentication_failed()});

  // One slot: the refused upload ends before the next one of its provider would start.
  PassInputs in = inputs();
  in.upload_slots = 1;
  // Started are the refused upload and the one on the other provider. The provider's second upload
  // and its download go to waiting without being tried, as the call counts below confirm.
  EXPECT_EQ(pass(std::move(in)),
            (DrainSummary{.started = 2, .completed = 1, .failed = 1, .waiting = 2}));
  EXPECT_EQ(transfer(refused).status, Status::kFailed);
  EXPECT_EQ(transfer(refused).last_error_code, "authentication_failed");
  EXPECT_EQ(transfer(same_provider).status, Status::kWaitingForProvider);
  EXPECT_EQ(transfer(download).status, Status::kWaitingForProvider);
  EXPECT_EQ(transfer(elsewhere).status, Status::kComplete);
  EXPECT_TRUE(other_memory->stored(key_of(elsewhere_object)));
  EXPECT_EQ(faulty_->calls(Operation::kPutObject), 1u);
  EXPECT_EQ(faulty_->calls(Operation::kGetObject), 0u);
}

// Uploads already in flight beside the refused one are refused too: they wait with the
// provider's other transfers, one failure is counted per provider and pass.
TEST_F(TransferPass, UploadsInFlightBesideARefusedOneWaitForTheProvider) {
  auto hooked = std::make_shared<HookedProvider>(faulty_);
  // The delay keeps three uploads in flight together, so the refusals hit transfers that have
  // already started.
  hooked->chunk_delay = std::chrono::milliseconds(5);
  providers_[provider_.to_string()] = hooked;
  std::vector<TransferId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(queue_upload(65536, i));
  for (int i = 0; i < 4; ++i) {
    faulty_->add_fault(
        {.operation = Operation::kPutObject, .error = ProviderError::authentication_failed()});
  }

  // The counts overlap. Three of the four uploads start in the three slots: one fails, and the
  // other two move to waiting together with the fourth, which never started.
  EXPECT_EQ(pass(), (DrainSummary{.started = 3, .failed = 1, .waiting = 3}));
  std::map<Status, int> statuses;
  for (const TransferId& id : ids) ++statuses[transfer(id).status];
  // Which upload is the one marked failed depends on timing, so only the number in each status is
  // checked.
  EXPECT_EQ(statuses, (std::map<Status, int>{{Status::kFailed, 1}, {Status::kWaitingForProvider, 3}}));
}

TEST_F(TransferPass, APauseOrCancelBetweenUploadFramesStopsTheUpload) {
  auto hooked = std::make_shared<HookedProvider>(memory_);
  providers_[provider_.to_string()] = hooked;
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    const TransferId id = queue_upload(3 * 65536);
    std::size_t frames = 0;
    hooked->on_body_chunk = [&](std::size_t chunk) {
      frames = chunk + 1;
      // The request arrives while the first frame is being read. With three frames in the body,
      // the upload still has two to go when it has to stop.
      if (chunk == 0) cancel ? registry_.request_cancel(id) : registry_.request_pause(id);
    };

    EXPECT_EQ(pass(), (DrainSummary{.started = 1}));
    // The second frame was never read, so the request took effect at the next frame boundary and
    // not at the end of the body.
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(transfer(id).status, cancel ? Status::kCancelled : Status::kPaused);
    // The pass consumes the request when it settles the transfer. A leftover signal would stop the
    // same transfer again after a resume.
    EXPECT_EQ(registry_.signal(id), ControlSignal::kNone);
    EXPECT_FALSE(memory_->stored(key_of(object_of(id))));
    EXPECT_EQ(object_of(id).remote_state, RemoteState::kNotUploaded);
    if (cancel) continue;

    // Resumed, it runs to the end.
    hooked->on_body_chunk = nullptr;
    // Resuming relies on the hook having been removed just before, or it would ask for another
    // pause at the first frame.
    ASSERT_TRUE(tx_resume(db(), id));
    EXPECT_EQ(pass(), (DrainSummary{.started = 1, .completed = 1}));
    EXPECT_EQ(transfer(id).status, Status::kComplete);
  }
}

// The user pauses a queued transfer and resumes it before the next pass: resuming withdraws the
// pause request too, or the pass would pause the transfer again when it picks it.
TEST_F(TransferPass, AResumedTransferIsNotPausedAgainByItsOldRequest) {
  const TransferId resumed = queue_upload(10);
  const TransferId still_paused = queue_upload(10);
  for (const TransferId& id : {resumed, still_paused}) {
    // A pause lives in two places, the registry's request and the row's status. tx_resume changes
    // only the row, so the request has to be withdrawn separately.
    registry_.request_pause(id);
    ASSERT_TRUE(tx_pause(db(), id));
    ASSERT_TRUE(tx_resume(db(), id));
  }
  registry_.clear_pause(resumed);

  // The transfer with the stale request is paused before it starts, so it is missing from started.
  EXPECT_EQ(pass(), (DrainSummary{.started = 1, .completed = 1}));
  EXPECT_EQ(transfer(resumed).status, Status::kComplete);
  // Without the withdrawal the stale request pauses it again, and is then forgotten.
  EXPECT_EQ(transfer(still_paused).status, Status::kPaused);
  EXPECT_EQ(registry_.signal(still_paused), ControlSignal::kNone);
}

TEST_F(TransferPass, ACancelRequestDuringADownloadSettlesTheTransferBeforeTheNextChunk) {
  // Chunks of 1000 bytes split the download into five, which leaves four to come after the cancel.
  // The new provider has to be in place before queue_remote, which writes the remote copy through
  // memory_, and providers_ must be pointed at it because SetUp registered a wrapper around the
  // old one.
  memory_ = std::make_shared<MemoryProvider>(MemoryProvider::Options{.chunk_size = 1000});
  providers_[provider_.to_string()] = memory_;
  const db::Bytes bytes = testing::pattern(5000, 9);
  const auto [obj, id] = queue_remote(bytes, Direction::kDownload, bytes);
  on_report_ = [&](const TransferProgress& p) {
    // Cancels from inside the progress report of the first chunk, so the request is present before
    // the second chunk is handled.
    if (p.bytes_completed == 1000) registry_.request_cancel(id);
  };

  EXPECT_EQ(pass(), (DrainSummary{.started = 1}));
  // Cancelling makes no report of its own: the list ends with the last running one, and the
  // outcome is read from the row.
  EXPECT_EQ(reports_, (std::vector<TransferProgress>{
                          {id, 0, 5000, Status::kRunning, Direction::kDownload},
                          {id, 1000, 5000, Status::kRunning, Direction::kDownload}}));
  const TransferRow row = transfer(id);
  EXPECT_EQ(row.status, Status::kCancelled);
  EXPECT_EQ(row.completed_at, kNow);
  EXPECT_EQ(registry_.signal(id), ControlSignal::kNone);
  // The chunk already received must not appear as an object, and the object stays marked missing
  // so that it can be fetched later.
  EXPECT_FALSE(fs::exists(store_->object_path(obj.id)));
  EXPECT_EQ(object(obj.id).local_state, LocalState::kMissing);
}

TEST_F(TransferPass, ADownloadIsStoredUpTo64MiBAndRetriedBeyond) {
  memory_ = std::make_shared<MemoryProvider>(MemoryProvider::Options{.chunk_size = 4 << 20});
  providers_[provider_.to_string()] = memory_;
  // Tests the limit itself and one byte more, so an error of one in the comparison would fail one
  // of the two rounds.
  for (const std::size_t size : {std::size_t{kDownloadBound}, std::size_t{kDownloadBound + 1}}) {
    SCOPED_TRACE(size);
    const db::Bytes bytes = testing::pattern(size, 2);
    const auto [obj, id] = queue_remote(bytes, Direction::kDownload, bytes);

    pass();
    const TransferRow row = transfer(id);
    if (size == kDownloadBound) {
      EXPECT_EQ(row.status, Status::kComplete);
      EXPECT_EQ(store_->read_object(obj.id, bytes.size()).value(), bytes);
      EXPECT_EQ(object(obj.id).local_state, LocalState::kPresent);
    } else {
      // Going over the limit is treated as an internal provider error, which is a retried kind, so
      // the transfer goes back to the queue and nothing is written to the store.
      EXPECT_EQ(row.status, Status::kQueued);
      EXPECT_EQ(row.last_error_code, "provider_internal_error");
      EXPECT_FALSE(fs::exists(store_->object_path(obj.id)));
      set(id, "status = 'cancelled'");
    }
  }
}

TEST_F(TransferPass, BytesThatDoNotMatchTheirHashAreNeitherSentNorStored) {
  // Upload: the local copy changed after its hash was recorded.
  const TransferId upload = queue_upload(100);
  const db::ObjectRow up = object_of(upload);
  // Overwrites the local copy with other bytes of the same length, so only the hash can reveal the
  // change. The download below is set up the same way, with 50 bytes on both sides.
  ASSERT_TRUE(store_->put_object(up.id, testing::pattern(100, 1)));
  // Download: the provider's copy is not the object.
  const auto [down, download] =
      queue_remote(testing::pattern(50), Direction::kDownload, testing::pattern(50, 1));

  EXPECT_EQ(pass(), (DrainSummary{.started = 2, .failed = 2}));
  for (const TransferId& id : {upload, download}) {
    const TransferRow row = transfer(id);
    EXPECT_EQ(row.status, Status::kFailed);
    EXPECT_EQ(row.last_error_code, "integrity_mismatch");
    EXPECT_EQ(row.retry_count, 1);
    EXPECT_EQ(row.completed_at, kNow);
  }
  // The upload counts as started, but its hash is checked before the provider is called at all.
  EXPECT_EQ(faulty_->calls(Operation::kPutObject), 0u);
  EXPECT_FALSE(memory_->stored(key_of(up)));
  // The bad local copy is marked corrupt, while the object of the failed download, checked further
  // down, simply stays missing because its local copy never existed.
  EXPECT_EQ(object(up.id).local_state, LocalState::kCorrupt);
  auto events = db::list_audit_events(db(), drive_);
  ASSERT_TRUE(events);
  // One audit event for the upload and one for the download.
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].event_type, "sync_integrity_failure");
  EXPECT_EQ((*events)[1].event_type, "sync_integrity_failure");
  EXPECT_EQ(object(down.id).local_state, LocalState::kMissing);
  EXPECT_FALSE(fs::exists(store_->object_path(down.id)));
}

TEST_F(TransferPass, RemoteDeletionsAndVerificationsRecordWhatTheyFound) {
  const auto [gone, delete_gone] =
      queue_remote(testing::pattern(5), Direction::kRemoteDelete, std::nullopt);
  const auto [present, delete_present] =
      queue_remote(testing::pattern(6), Direction::kRemoteDelete, testing::pattern(6));
  const auto [intact, verify_intact] =
      queue_remote(testing::pattern(70), Direction::kVerification, testing::pattern(70));
  const auto [truncated, verify_truncated] =
      queue_remote(testing::pattern(70), Direction::kVerification, testing::pattern(69));
  const auto [missing, verify_missing] =
      queue_remote(testing::pattern(70), Direction::kVerification, std::nullopt);
  // The right size, the wrong bytes.
  const auto [damaged, verify_damaged] =
      queue_remote(testing::pattern(70), Direction::kVerification, testing::pattern(70, 9));

  // last_verified_at is compared with the wall clock and not with kNow, so a lower bound is taken
  // before the pass runs.
  const std::int64_t before = now_unix();
  // Completed are the two deletions and the intact verification. All four verifications run in one
  // pass although inputs() allows only three uploads and three downloads.
  EXPECT_EQ(pass(), (DrainSummary{.started = 6, .completed = 3, .failed = 3}));
  EXPECT_EQ(transfer(delete_gone).status, Status::kComplete);
  EXPECT_EQ(transfer(delete_present).status, Status::kComplete);
  // Deleting an object the provider does not have counts as success, so a deletion that is
  // repeated still ends complete and tombstoned.
  EXPECT_EQ(object(gone.id).remote_state, RemoteState::kTombstoned);
  EXPECT_EQ(object(present.id).remote_state, RemoteState::kTombstoned);
  EXPECT_FALSE(memory_->stored(key_of(present)));

  EXPECT_EQ(transfer(verify_intact).status, Status::kComplete);
  EXPECT_EQ(object(intact.id).remote_state, RemoteState::kVerified);
  EXPECT_GE(object(intact.id).last_verified_at, before);
  EXPECT_EQ(transfer(verify_truncated).last_error_code, "integrity_mismatch");
  // A copy of the wrong size or content is recorded as missing, just like an absent one. Only the
  // transfer's error code tells them apart: integrity_mismatch here, object_not_found for the
  // absent copy.
  EXPECT_EQ(object(truncated.id).remote_state, RemoteState::kMissingRemote);
  EXPECT_EQ(transfer(verify_missing).last_error_code, "object_not_found");
  EXPECT_EQ(object(missing.id).remote_state, RemoteState::kMissingRemote);
  EXPECT_EQ(transfer(verify_damaged).last_error_code, "integrity_mismatch");
  EXPECT_EQ(object(damaged.id).remote_state, RemoteState::kMissingRemote);
}

TEST_F(TransferPass, APassSweepsStaleTemporaryFilesOfItsProviders) {
  const std::filesystem::path root = dir_ / "remote";
  std::filesystem::create_directories(root / "objects" / "ab");
  // Registered under a fresh id that no transfer uses, which shows that the sweep goes over the
  // loaded providers even when nothing is queued for them.
  providers_[contracts::ids::ProviderId::generate().to_string()] =
      provider_api::local_folder::make_provider({.root = root, .read_only = false});
  const auto killed = root / "objects" / "ab" / ".tmp-0123";
  const auto running = root / "objects" / "ab" / ".tmp-4567";
  testing::write_file(killed, "half an upload");
  testing::write_file(running, "being written");
  // Backdates one file to a minute past the age limit. The other keeps its fresh time, as a file
  // still being written by a running upload would.
  std::filesystem::last_write_time(killed, std::filesystem::file_time_type::clock::now() -
                                               kStaleTemporaryAge - std::chrono::minutes(1));

  pass();
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_TRUE(std::filesystem::exists(running));
}

TEST_F(TransferPass, OfflineOrLockedPassesOnlyMoveTransfersIntoWaiting) {
  const TransferId due = queue_upload(10);
  const TransferId backing_off = queue_upload(10);
  set(backing_off, "next_attempt_at = " + std::to_string(kNow + 60));

  PassInputs offline = inputs();
  offline.online = false;
  // Only the due transfer moves. The one backing off has 60 seconds to go and keeps its place and
  // its time in the queue.
  EXPECT_EQ(pass(std::move(offline)), (DrainSummary{.waiting = 1}));
  EXPECT_EQ(transfer(due).status, Status::kWaitingForNetwork);
  EXPECT_EQ(transfer(backing_off).status, Status::kQueued);

  PassInputs locked = inputs();
  locked.unlocked = false;
  // The transfer is already waiting for the network and is counted again as it changes to waiting
  // for the unlock, so the reason on the row follows the latest pass.
  EXPECT_EQ(pass(std::move(locked)), (DrainSummary{.waiting = 1}));
  EXPECT_EQ(transfer(due).status, Status::kWaitingForUnlock);

  EXPECT_EQ(faulty_->calls(Operation::kPutObject), 0u);
  // Once online and unlocked, the pass takes waiting transfers up by itself, with no resume
  // needed.
  EXPECT_EQ(pass(), (DrainSummary{.started = 1, .completed = 1}));
  EXPECT_EQ(transfer(due).status, Status::kComplete);
  EXPECT_EQ(transfer(backing_off).status, Status::kQueued);
}

TEST_F(TransferPass, ACatalogueWithoutADriveHasNothingToDo) {
  testing::TempDir other;
  auto empty = db::Db::open(other / "drive.sqlite3");
  ASSERT_TRUE(empty);
  // The fixture's own catalogue has a drive, so the inputs are built by hand around the empty one.
  // The pass must return an empty summary and not an error.
  EXPECT_EQ(pass({.db = *empty,
                  .providers = providers_,
                  .store = *store_,
                  .registry = registry_,
                  .now = kNow}),
            DrainSummary{});
}

// A released object never comes back on the provider, even when its upload was queued before.
TEST_F(TransferPass, ATombstonedObjectIsNotUploaded) {
  const TransferId id = queue_upload(10);
  ASSERT_TRUE(db::tombstone_object_row(db(), *transfer(id).object_id, 50));

  // The transfer is picked and counted as started, then cancelled when its object turns out to be
  // tombstoned. That is neither a completion nor a failure, and the provider is not called.
  EXPECT_EQ(pass(), (DrainSummary{.started = 1}));
  EXPECT_EQ(transfer(id).status, Status::kCancelled);
  EXPECT_EQ(faulty_->calls(Operation::kPutObject), 0u);
  EXPECT_TRUE(memory_->keys().empty());
}

// An identifier becomes part of a storage key only when it has the form import writes.
TEST_F(TransferPass, AnObjectIdentifierThatIsNot32LowercaseHexDigitsEndsThePass) {
  const std::string ok = ObjectId::generate().to_simple();
  std::string upper = ok;
  // The letters are forced in, since a random id may begin with digits, which look the same in
  // either case.
  upper[0] = 'A';
  upper[1] = 'B';
  // The cases include 31 and 33 digits, and a string with a slash that has the right length (8 +
  // 24 = 32), so checking the length alone would not be enough.
  for (const std::string& identifier :
       {std::string("../../heads/x"), upper, ok.substr(1), ok + "0",
        ObjectId::generate().to_string(), std::string("objects/") + ok.substr(8)}) {
    SCOPED_TRACE(identifier);
    const TransferId id = queue_upload(10);
    sql("UPDATE objects SET object_identifier = '" + identifier + "' WHERE id = '" +
        transfer(id).object_id->to_string() + "'");

    // Calls drain_pass directly because the fixture's pass() expects success.
    auto summary = drain_pass(inputs());
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().kind(), ErrorKind::kDriveCorrupt);
    EXPECT_EQ(summary.error().detail(), "transfers:object_identifier");
    // The error ends the pass before the transfer is settled, so its row stays running. It is then
    // cancelled by hand, or the next case's pass would take it up again as an interrupted attempt.
    EXPECT_EQ(transfer(id).status, Status::kRunning);
    set(id, "status = 'cancelled'");
  }
  EXPECT_EQ(faulty_->calls(Operation::kPutObject), 0u);
  EXPECT_TRUE(memory_->keys().empty());
}

// A transfer whose attempt keeps ending the pass is retried by the next passes as an interrupted
// attempt, and fails for good at its eighth, so it stops holding up the transfers behind it.
TEST_F(TransferPass, ATransferThatKeepsEndingThePassFailsAtItsEighthAttempt) {
  const TransferId broken = queue_upload(10, 0);
  const TransferId behind = queue_upload(10, 1);
  // Removes the file while the object's row remains, so reading the bytes to upload fails with an
  // error that ends the pass.
  ASSERT_TRUE(store_->delete_object(*transfer(broken).object_id));

  for (int attempt = 1; attempt <= 8; ++attempt) {
    auto summary = drain_pass(inputs());
    ASSERT_FALSE(summary) << attempt;
    EXPECT_EQ(summary.error().kind(), ErrorKind::kObjectNotFound);
    EXPECT_EQ(transfer(broken).status, Status::kRunning);
    // The attempt that ended the pass is not counted yet; the next pass counts it when it finds
    // the row still running. The first pass therefore leaves 0, the second 1 and the eighth 7.
    // They all run at kNow, so an interrupted attempt is due again without a back-off.
    EXPECT_EQ(transfer(broken).retry_count, attempt - 1);
  }
  // The ninth pass counts the eighth interrupted attempt and fails the transfer without starting
  // it. The one start is the transfer behind it, which finally gets its turn.
  EXPECT_EQ(pass(), (DrainSummary{.started = 1, .completed = 1, .failed = 1}));
  const TransferRow row = transfer(broken);
  EXPECT_EQ(row.status, Status::kFailed);
  EXPECT_EQ(row.retry_count, 8);
  EXPECT_EQ(row.last_error_code, kInterruptedCode);
  EXPECT_EQ(transfer(behind).status, Status::kComplete);
}

TEST_F(TransferPass, ATransferWithoutAnObjectEndsThePass) {
  const TransferId id = queue_upload(10);
  set(id, "object_id = NULL");
  auto summary = drain_pass(inputs());
  ASSERT_FALSE(summary);
  // A row without an object is reported as invalid input, unlike the malformed identifier above,
  // which counts as a corrupt drive. Both end the pass.
  EXPECT_EQ(summary.error().kind(), ErrorKind::kInvalidInput);
  EXPECT_EQ(summary.error().detail(), "transfers:object_id_required");
}

}  // namespace
}  // namespace tamblorix::core::transfers
