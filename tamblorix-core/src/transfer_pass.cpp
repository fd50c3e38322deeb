#include "tamblorix/core/transfer_pass.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/transfer_outcome.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "transfer_watch.hpp"

namespace tamblorix::core::transfers {
namespace {

using boost::asio::awaitable;
using contracts::enums::LocalState;
using contracts::enums::RemoteState;
using contracts::enums::TransferDirection;
using contracts::enums::TransferStatus;
using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using contracts::ids::TransferId;
using db::Db;
using db::ObjectRow;
using provider_api::Bytes;
using provider_api::ProviderError;
using provider_api::ProviderErrorKind;
using provider_api::StorageProvider;
using store::ObjectStore;
using watch::Interrupt;

// Queued rows read per look for the next due upload, beyond those this pass already passed over.
constexpr std::uint64_t kPickBatch = 16;

// An identifier that becomes part of a storage key must be exactly what import writes, 32
// lowercase hex digits: anything else ("..", "/", another object's key) could address a key
// outside the object's own.
bool is_storage_identifier(std::string_view identifier) {
  return identifier.size() == 32 && std::all_of(identifier.begin(), identifier.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool hash_matches(const std::optional<db::Bytes>& recorded, const crypto::blake3::Digest& digest) {
  if (!recorded) return true;  // nothing recorded, nothing to check
  return std::equal(recorded->begin(), recorded->end(), digest.begin(), digest.end());
}

Result<void> in_tx_set_remote(Db& db, const contracts::ids::ObjectId& id, RemoteState state) {
  return db::with_transaction(db, [&] { return db::set_object_remote_state(db, id, state); });
}

// The end of a download: the object's bytes, the provider's failure, or the user's pause or
// cancel request seen between two chunks.
using Download = std::variant<Bytes, ProviderError, Interrupt>;

// A transfer the pass has set running, with what its provider call needs.
struct Started {
  TransferRow row;
  ObjectRow object;
  provider_api::ProviderHandle provider;
  std::string key;
  Bytes bytes;  // an upload's object, read and checked
  crypto::blake3::Digest digest{};
};

// What a look at one queued row came to.
enum class Take { kStarted, kHandled, kPassed };

class Pass {
 public:
  explicit Pass(DrainInputs& in) : in_(in) {}

  awaitable<Result<DrainSummary>> run() {
    bool proceed = false;
    CatalogueJob prepare = [&](Db& db, const ObjectStore&) -> Result<void> {
      proceed = TRY(prepare_queue(db));
      return {};
    };
    auto prepared = co_await job(std::move(prepare));
    CO_TRY(std::move(prepared));
    if (!proceed) co_return summary_;
    co_await sweep_stale_temporaries();

    if (in_.upload_slots > 0) co_await run_upload_lanes();
    if (fatal_) co_return std::unexpected(std::move(*fatal_));

    const std::array<std::pair<TransferDirection, std::uint64_t>, 3> turns{{
        {TransferDirection::kDownload, in_.download_slots},
        {TransferDirection::kRemoteDelete, kMaintenanceSlots},
        {TransferDirection::kVerification, kMaintenanceSlots},
    }};
    for (const auto& [direction, slots] : turns) {
      if (slots == 0 || stopped_) continue;
      auto done = co_await run_one_by_one(direction, slots);
      CO_TRY(std::move(done));
    }
    co_return summary_;
  }

 private:
  // Runs `work` through the pass's access, then hands the progress reports it gathered to the
  // caller's callback on the pass's own executor. The access runs one job at a time, so the
  // pass's state that only jobs touch (counters, passed and refused) needs no lock of its own.
  awaitable<Result<void>> job(CatalogueJob work) {
    std::vector<TransferProgress> gathered;
    CatalogueJob gathering = [&](Db& db, const ObjectStore& store) {
      reports_ = &gathered;
      auto done = work(db, store);
      reports_ = nullptr;
      return done;
    };
    auto done = co_await in_.catalogue(std::move(gathering));
    if (in_.progress) {
      for (const auto& report : gathered) in_.progress(report);
    }
    co_return done;
  }

  // Inside a job: its reports wait until it is done.
  ProgressFn gather() {
    return [this](const TransferProgress& p) { reports_->push_back(p); };
  }

  void report(const TransferRow& row, std::int64_t bytes_completed) {
    if (in_.progress) {
      in_.progress({row.id, bytes_completed, row.bytes_total, TransferStatus::kRunning,
                    row.direction, row.node_id});
    }
  }

  // Interrupted transfers, the waiting statuses; false when nothing is to run now.
  Result<bool> prepare_queue(Db& db) {
    const auto drives = TRY(db::list_drive_ids(db));
    if (drives.empty()) return false;
    drive_ = drives.front();
    const Requeued requeued = TRY(tx_requeue_interrupted(db, drive_, in_.now));
    summary_.failed += requeued.failed;
    if (!in_.online) {
      summary_.waiting +=
          TRY(tx_flip_runnable(db, drive_, in_.now, TransferStatus::kWaitingForNetwork));
      return false;
    }
    TRY(tx_restore_waiting(db, drive_, TransferStatus::kWaitingForNetwork));
    if (!in_.unlocked) {
      summary_.waiting +=
          TRY(tx_flip_runnable(db, drive_, in_.now, TransferStatus::kWaitingForUnlock));
      return false;
    }
    TRY(tx_restore_waiting(db, drive_, TransferStatus::kWaitingForUnlock));
    return true;
  }

  // --- Uploads: `upload_slots` lanes, each taking the next due upload as soon as it is free.

  awaitable<void> run_upload_lanes() {
    auto executor = co_await boost::asio::this_coro::executor;
    using Lane = decltype(boost::asio::co_spawn(executor, upload_lane(), boost::asio::deferred));
    std::vector<Lane> lanes;
    for (std::uint64_t i = 0; i < in_.upload_slots; ++i) {
      lanes.push_back(boost::asio::co_spawn(executor, upload_lane(), boost::asio::deferred));
    }
    auto [order, thrown] =
        co_await boost::asio::experimental::make_parallel_group(std::move(lanes))
            .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    for (const std::exception_ptr& e : thrown) {
      if (e) std::rethrow_exception(e);
    }
  }

  awaitable<void> upload_lane() {
    while (!fatal_ && !stopped_) {
      std::optional<Started> started;
      CatalogueJob pick = [&](Db& db, const ObjectStore& store) -> Result<void> {
        started = TRY(next_upload(db, store));
        return {};
      };
      auto picked = co_await job(std::move(pick));
      if (!picked) {
        fail(std::move(picked).error());
        co_return;
      }
      if (!started) co_return;  // no upload is due
      report(started->row, 0);
      auto uploaded = co_await upload(*started);
      if (!uploaded) fail(std::move(uploaded).error());
    }
  }

  // The next due upload, set running and read; none when no upload is due. Rows that need no
  // provider call (a request to act on, a provider that is missing or refused) are dealt with on
  // the way.
  Result<std::optional<Started>> next_upload(Db& db, const ObjectStore& store) {
    if (in_.stop.stop_requested()) {
      stopped_ = true;
      return std::nullopt;
    }
    for (;;) {
      const auto rows = TRY(next_runnable(db, drive_, in_.now, TransferDirection::kUpload,
                                          passed_.size() + kPickBatch));
      bool changed = false;
      for (const TransferRow& row : rows) {
        if (passed_.contains(row.id)) continue;
        std::optional<Started> started;
        const Take take = TRY(take_row(db, store, row, started));
        if (take == Take::kStarted) return started;
        if (take == Take::kHandled) changed = true;
      }
      // Only rows passed over are left due: nothing more to run in this pass.
      if (!changed) return std::nullopt;
    }
  }

  // One queued row: acted on without a provider call, passed over, or set running with what its
  // call needs. Fails only on what ends the pass.
  Result<Take> take_row(Db& db, const ObjectStore& store, const TransferRow& row,
                        std::optional<Started>& started) {
    if (rejected_.contains(row.provider_id)) {
      passed_.insert(row.id);
      return Take::kPassed;
    }
    switch (in_.registry.signal(row.id)) {
      case ControlSignal::kCancel:
        TRY(tx_cancel(db, row.id, in_.now));
        in_.registry.clear(row.id);
        return Take::kHandled;
      case ControlSignal::kPause:
        TRY(tx_pause(db, row.id));
        in_.registry.clear(row.id);
        return Take::kHandled;
      case ControlSignal::kNone:
        break;
    }
    const auto found = in_.providers.find(row.provider_id.to_string());
    if (found == in_.providers.end() || !found->second) {
      if (TRY(tx_retry(db, row.id, "provider_unavailable", row.retry_count, in_.now))) {
        summary_.failed += 1;
      }
      return Take::kHandled;
    }
    TRY(tx_mark_running(db, row.id, in_.now));
    summary_.started += 1;
    ObjectRow object = TRY(object_of(db, row));
    const std::string key = keys::object(object.object_identifier);
    if (row.direction != TransferDirection::kUpload) {
      started.emplace(Started{row, std::move(object), found->second, key, {}, {}});
      return Take::kStarted;
    }
    // A released object must not come back to life on the provider: its upload is dropped.
    if (object.remote_state == RemoteState::kTombstoned) {
      report_in_job(row);
      TRY(tx_cancel(db, row.id, in_.now));
      return Take::kHandled;
    }
    if (object.encrypted_size < 0) {
      return std::unexpected(DriveError::drive_corrupt("transfers:encrypted_size"));
    }
    auto read = store.read_object(object.id, static_cast<std::uint64_t>(object.encrypted_size));
    if (!read && read.error().kind() != ErrorKind::kObjectIntegrityFailed) {
      return std::unexpected(std::move(read).error());
    }
    Bytes bytes = read ? std::move(*read) : Bytes{};
    const crypto::blake3::Digest digest = crypto::blake3::blake3_hash(bytes);
    // A local copy that is not the object (another size, not a file) is as damaged as one whose
    // bytes do not hash right.
    if (!read || !hash_matches(object.ciphertext_hash, digest)) {
      report_in_job(row);
      TRY(db::with_transaction(
          db, [&] { return db::set_object_local_state(db, object.id, LocalState::kCorrupt); }));
      TRY(apply(db, row, HashMismatch{}));
      return Take::kHandled;
    }
    started.emplace(Started{row, std::move(object), found->second, key, std::move(bytes), digest});
    return Take::kStarted;
  }

  // The start of a transfer that ends inside the job that started it.
  void report_in_job(const TransferRow& row) {
    reports_->push_back(
        {row.id, 0, row.bytes_total, TransferStatus::kRunning, row.direction, row.node_id});
  }

  Result<ObjectRow> object_of(Db& db, const TransferRow& row) {
    if (!row.object_id)
      return std::unexpected(DriveError::invalid_input("transfers:object_id_required"));
    auto object = TRY(db::get_object(db, *row.object_id));
    if (!object) {
      return std::unexpected(DriveError(ErrorKind::kObjectNotFound, row.object_id->to_string()));
    }
    if (!is_storage_identifier(object->object_identifier)) {
      return std::unexpected(DriveError::drive_corrupt("transfers:object_identifier"));
    }
    return std::move(*object);
  }

  Result<void> apply(Db& db, const TransferRow& row, const TransferOutcome& outcome) {
    return apply_outcome(db, drive_, row, outcome, in_.registry, gather(), in_.now, summary_,
                         rejected_);
  }

  awaitable<Result<void>> upload(Started& s) {
    const TransferRow& row = s.row;
    auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto size = static_cast<std::uint64_t>(s.bytes.size());
    watch::Watched watched = watched_for(row);
    watched.tick = [this, &row, sent]() -> awaitable<void> {
      co_await record_progress(row, static_cast<std::int64_t>(sent->load()));
    };
    watched.tick_every = in_.progress_every;
    provider_api::Task<provider_api::PutResult> call = s.provider->put_object(
        s.key, frame_stream(std::move(s.bytes), in_.registry, row.id, sent), size,
        provider_api::PutOptions{.if_absent = false, .expected_hash = s.digest});
    auto raced = watch::until_interrupt(std::move(call), std::move(watched));
    auto put = co_await std::move(raced);
    if (!put.value) co_return co_await settle(row, put.interrupt);
    TransferOutcome outcome = Completed{};
    if (!*put.value) outcome = std::move(*put.value).error();
    CatalogueJob record = [&](Db& db, const ObjectStore&) { return apply(db, row, outcome); };
    co_return co_await job(std::move(record));
  }

  // Bytes the provider has taken of a running upload: reported, and kept in its row for a
  // listing of the queue. A failure to record them only leaves the row behind.
  awaitable<void> record_progress(const TransferRow& row, std::int64_t bytes) {
    report(row, bytes);
    CatalogueJob record = [&](Db& db, const ObjectStore&) {
      return tx_set_bytes_completed(db, row.id, bytes);
    };
    if (auto recorded = co_await job(std::move(record)); !recorded) {
      spdlog::debug("upload progress not recorded code={}", recorded.error().code());
    }
  }

  watch::Watched watched_for(const TransferRow& row) const {
    return watch::Watched{.registry = in_.registry, .id = row.id, .stop = in_.stop};
  }

  // A provider call cut short: the user's pause or cancel, or a stop of the pass, after which
  // the transfer is queued again as it was.
  awaitable<Result<void>> settle(const TransferRow& row, Interrupt interrupt) {
    CatalogueJob record = [&](Db& db, const ObjectStore&) -> Result<void> {
      switch (interrupt) {
        case Interrupt::kCancel:
          TRY(tx_cancel(db, row.id, in_.now));
          in_.registry.clear(row.id);
          return {};
        case Interrupt::kPause:
          TRY(tx_pause(db, row.id));
          in_.registry.clear(row.id);
          return {};
        case Interrupt::kStop:
        case Interrupt::kNone:
          stopped_ = true;
          return tx_requeue(db, row.id);
      }
      return {};
    };
    co_return co_await job(std::move(record));
  }

  void fail(DriveError error) {
    if (!fatal_) fatal_ = std::move(error);
  }

  // --- The other directions, one transfer at a time.

  awaitable<Result<void>> run_one_by_one(TransferDirection direction, std::uint64_t slots) {
    std::vector<TransferRow> rows;
    CatalogueJob list = [&](Db& db, const ObjectStore&) -> Result<void> {
      // Fetched when the direction's turn comes, so it sees what the directions before it did.
      rows = TRY(next_runnable(db, drive_, in_.now, direction, slots));
      return {};
    };
    auto listed = co_await job(std::move(list));
    CO_TRY(std::move(listed));
    for (const TransferRow& row : rows) {
      if (stopped_ || in_.stop.stop_requested()) {
        stopped_ = true;
        co_return Result<void>{};
      }
      std::optional<Started> started;
      Take take = Take::kHandled;
      CatalogueJob look = [&](Db& db, const ObjectStore& store) -> Result<void> {
        take = TRY(take_row(db, store, row, started));
        return {};
      };
      auto looked = co_await job(std::move(look));
      CO_TRY(std::move(looked));
      if (take != Take::kStarted) continue;
      report(row, 0);
      auto done = co_await run_started(*started);
      CO_TRY(std::move(done));
    }
    co_return Result<void>{};
  }

  awaitable<Result<void>> run_started(Started& s) {
    switch (s.row.direction) {
      case TransferDirection::kDownload:
        co_return co_await download(s);
      case TransferDirection::kRemoteDelete:
        co_return co_await remote_delete(s);
      case TransferDirection::kVerification:
        co_return co_await verify(s);
      case TransferDirection::kUpload:
      case TransferDirection::kRemoteCopy:
        break;
    }
    // remote_copy rows are never taken; uploads have lanes of their own.
    co_return std::unexpected(DriveError::internal("transfers:direction"));
  }

  // Records the outcome, after the object-state change it brings when there is one. (Named
  // values, not temporaries, go into co_await expressions: g++ 12 destroys some twice.)
  awaitable<Result<void>> finish(const TransferRow& row, const TransferOutcome& outcome,
                                 const CatalogueJob& before) {
    CatalogueJob record = [&](Db& db, const ObjectStore& store) -> Result<void> {
      if (before) TRY(before(db, store));
      return apply(db, row, outcome);
    };
    co_return co_await job(std::move(record));
  }
  awaitable<Result<void>> finish(const TransferRow& row, const TransferOutcome& outcome) {
    const CatalogueJob none;
    co_return co_await finish(row, outcome, none);
  }

  awaitable<Download> fetch(StorageProvider& provider, std::string key, const TransferRow& row) {
    auto opened = co_await provider.get_object(std::move(key));
    if (!opened) co_return std::move(opened).error();
    provider_api::ByteStream stream = std::move(*opened);
    Bytes buffer;
    const watch::Watched watched = watched_for(row);
    for (;;) {
      // Asked before each request, so a cancel takes effect before the next chunk is read.
      if (const Interrupt found = watch::interrupt_of(watched); found != Interrupt::kNone) {
        co_return found;
      }
      provider_api::StreamItem item = co_await stream.next();
      if (!item) co_return std::move(buffer);
      if (!*item) co_return std::move(*item).error();
      const Bytes& chunk = ***item;
      if (chunk.size() > kDownloadBound - buffer.size()) {
        co_return ProviderError::internal("object exceeds 64 MiB download bound");
      }
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
      report(row, static_cast<std::int64_t>(buffer.size()));
    }
  }

  // A whole download, which an interrupt cuts short between chunks or in the middle of a request.
  awaitable<Download> fetch_until_interrupt(Started& s) {
    auto racing = watch::until_interrupt(fetch(*s.provider, s.key, s.row), watched_for(s.row));
    auto raced = co_await std::move(racing);
    if (!raced.value) co_return Download(raced.interrupt);
    co_return std::move(*raced.value);
  }

  awaitable<Result<void>> download(Started& s) {
    Download fetched = co_await fetch_until_interrupt(s);
    if (auto* interrupt = std::get_if<Interrupt>(&fetched)) {
      co_return co_await settle(s.row, *interrupt);
    }
    TransferOutcome outcome = Completed{};
    CatalogueJob store_it;
    if (auto* error = std::get_if<ProviderError>(&fetched)) {
      outcome = std::move(*error);
    } else if (const Bytes& bytes = std::get<Bytes>(fetched);
               !hash_matches(s.object.ciphertext_hash, crypto::blake3::blake3_hash(bytes))) {
      outcome = HashMismatch{};
    } else {
      store_it = [&](Db& db, const ObjectStore& store) -> Result<void> {
        TRY(store.put_object(s.object.id, bytes));
        return db::with_transaction(
            db, [&] { return db::set_object_local_state(db, s.object.id, LocalState::kPresent); });
      };
    }
    co_return co_await finish(s.row, outcome, store_it);
  }

  awaitable<Result<void>> remote_delete(Started& s) {
    auto racing = watch::until_interrupt(s.provider->delete_object(s.key), watched_for(s.row));
    auto raced = co_await std::move(racing);
    if (!raced.value) co_return co_await settle(s.row, raced.interrupt);
    auto& deleted = *raced.value;
    TransferOutcome outcome = Completed{};
    CatalogueJob tombstone;
    if (!deleted && deleted.error().kind() != ProviderErrorKind::kObjectNotFound) {
      outcome = std::move(deleted).error();
    } else {
      tombstone = [&](Db& db, const ObjectStore&) {
        return in_tx_set_remote(db, s.object.id, RemoteState::kTombstoned);
      };
    }
    co_return co_await finish(s.row, outcome, tombstone);
  }

  awaitable<Result<void>> verify(Started& s) {
    const ObjectRow& object = s.object;
    auto racing = watch::until_interrupt(s.provider->head_object(s.key), watched_for(s.row));
    auto raced = co_await std::move(racing);
    if (!raced.value) co_return co_await settle(s.row, raced.interrupt);
    auto& meta = *raced.value;
    const CatalogueJob missing = [&](Db& db, const ObjectStore&) {
      return in_tx_set_remote(db, object.id, RemoteState::kMissingRemote);
    };
    if (!meta) {
      const bool gone = meta.error().kind() == ProviderErrorKind::kObjectNotFound;
      const TransferOutcome outcome = std::move(meta).error();
      const CatalogueJob none;
      co_return co_await finish(s.row, outcome, gone ? missing : none);
    }
    if (object.encrypted_size < 0 ||
        meta->size != static_cast<std::uint64_t>(object.encrypted_size)) {
      const TransferOutcome outcome = ProviderError::integrity_mismatch("remote size mismatch");
      co_return co_await finish(s.row, outcome, missing);
    }
    // A copy of the right size can still be damaged: only its bytes, read back and hashed, tell.
    Download fetched = co_await fetch_until_interrupt(s);
    if (auto* interrupt = std::get_if<Interrupt>(&fetched)) {
      co_return co_await settle(s.row, *interrupt);
    }
    if (auto* error = std::get_if<ProviderError>(&fetched)) {
      const TransferOutcome outcome = std::move(*error);
      co_return co_await finish(s.row, outcome);
    }
    if (!object.ciphertext_hash) {
      const TransferOutcome outcome = ProviderError::integrity_mismatch("no hash to verify");
      co_return co_await finish(s.row, outcome);
    }
    if (!hash_matches(object.ciphertext_hash,
                      crypto::blake3::blake3_hash(std::get<Bytes>(fetched)))) {
      const TransferOutcome outcome = ProviderError::integrity_mismatch("remote hash mismatch");
      co_return co_await finish(s.row, outcome, missing);
    }
    const TransferOutcome outcome = Completed{};
    const CatalogueJob verified = [&](Db& db, const ObjectStore&) {
      return db::with_transaction(db, [&]() -> Result<void> {
        TRY(db::set_object_remote_state(db, object.id, RemoteState::kVerified));
        // The moment of the check, not the pass's clock.
        return db::mark_object_verified(db, object.id, now_unix());
      });
    };
    co_return co_await finish(s.row, outcome, verified);
  }

  // Uploads killed mid-write leave temporary files that no later write finishes. One that failed
  // to go is tried again by the next pass; the transfers do not wait on it.
  awaitable<void> sweep_stale_temporaries() {
    for (const auto& [id, provider] : in_.providers) {
      if (!provider) continue;
      auto swept = co_await provider->sweep_stale_temporaries(kStaleTemporaryAge);
      if (!swept) {
        spdlog::warn("sweeping stale provider temporaries failed provider={}", id);
      } else if (*swept > 0) {
        spdlog::info("removed stale provider temporaries provider={} count={}", id, *swept);
      }
    }
  }

  DrainInputs& in_;
  DriveId drive_{};
  DrainSummary summary_{};
  RejectedProviders rejected_{};
  // Queued uploads this pass will not run (their provider refused its credentials).
  std::unordered_set<TransferId> passed_{};
  std::vector<TransferProgress>* reports_ = nullptr;  // the running job's
  std::optional<DriveError> fatal_{};  // the first failure that ends the pass
  std::atomic<bool> stopped_ = false;  // set by jobs, read between them
};

}  // namespace

awaitable<Result<DrainSummary>> drain(DrainInputs inputs) {
  Pass pass(inputs);
  co_return co_await pass.run();
}

Result<DrainSummary> drain_pass(PassInputs in) {
  db::Db& db = in.db;
  const store::ObjectStore& store = in.store;
  CatalogueAccess inline_access = [&db, &store](CatalogueJob work) -> awaitable<Result<void>> {
    co_return work(db, store);
  };
  return base::runtime::block_on(drain(DrainInputs{.catalogue = std::move(inline_access),
                                                   .providers = in.providers,
                                                   .registry = std::move(in.registry),
                                                   .upload_slots = in.upload_slots,
                                                   .download_slots = in.download_slots,
                                                   .now = in.now,
                                                   .online = in.online,
                                                   .unlocked = in.unlocked,
                                                   .progress = std::move(in.progress),
                                                   .progress_every = in.progress_every,
                                                   .stop = std::move(in.stop)}));
}

}  // namespace tamblorix::core::transfers
