#include "tamblorix/core/transfer_pass.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <variant>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/transfer_outcome.hpp"
#include "tamblorix/crypto/blake3.hpp"

namespace tamblorix::core::transfers {
namespace {

using base::runtime::block_on;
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

struct Turn {
  TransferDirection direction;
  std::uint64_t slots;
};

// Runs one catalogue statement function as a transaction of its own.
template <class F>
Result<void> in_tx(Db& db, F&& change) {
  return db::with_transaction(db, std::forward<F>(change));
}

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

// How often a running provider call looks for the user's pause or cancel request. Reading the
// registry is one lookup under its mutex, so a short interval costs nothing worth counting.
constexpr std::chrono::milliseconds kRequestPoll{50};

// Completes with the first pause or cancel request recorded for the transfer; runs until it is
// cancelled when none comes.
boost::asio::awaitable<ControlSignal> first_request(ControlRegistry registry, TransferId id) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    if (const ControlSignal signal = registry.signal(id); signal != ControlSignal::kNone) {
      co_return signal;
    }
    timer.expires_after(kRequestPoll);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return ControlSignal::kNone;  // the provider call ended first
  }
}

// A provider call that a pause or cancel request may cut short: exactly one of the two is set.
template <class T>
struct Raced {
  std::optional<T> value;
  ControlSignal signal = ControlSignal::kNone;
};

// The racing operator needs a default-constructible result; an optional always is.
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> call) {
  co_return co_await std::move(call);
}

// Runs `call` until it ends or the user asks to pause or cancel the transfer, whichever comes
// first. A request cancels the call where it waits: an HTTP request in flight is dropped, so a
// server that stalls or trickles cannot hold the transfer until its stall limit, nor for ever
// when it keeps the connection barely alive.
template <class T>
boost::asio::awaitable<Raced<T>> until_request(boost::asio::awaitable<T> call,
                                               ControlRegistry registry, TransferId id) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ended = co_await (optional_of(std::move(call)) || first_request(std::move(registry), id));
  if (ended.index() == 1) co_return Raced<T>{std::nullopt, std::get<1>(ended)};
  co_return Raced<T>{std::move(std::get<0>(ended)), ControlSignal::kNone};
}

// The end of a download: the object's bytes, the provider's failure, or the user's pause or
// cancel request seen between two chunks.
using Download = std::variant<Bytes, ProviderError, ControlSignal>;

boost::asio::awaitable<Download> fetch(StorageProvider& provider, std::string key,
                                       ControlRegistry registry, const TransferRow& row,
                                       const ProgressFn& progress) {
  auto opened = co_await provider.get_object(std::move(key));
  if (!opened) co_return std::move(opened).error();
  provider_api::ByteStream stream = std::move(*opened);
  Bytes buffer;
  for (;;) {
    // Asked before each request, so a cancel takes effect before the next chunk is read.
    if (const ControlSignal signal = registry.signal(row.id); signal != ControlSignal::kNone) {
      co_return signal;
    }
    provider_api::StreamItem item = co_await stream.next();
    if (!item) co_return std::move(buffer);
    if (!*item) co_return std::move(*item).error();
    const Bytes& chunk = ***item;
    if (chunk.size() > kDownloadBound - buffer.size()) {
      co_return ProviderError::internal("object exceeds 64 MiB download bound");
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    if (progress) {
      progress({row.id, static_cast<std::int64_t>(buffer.size()), row.bytes_total,
                TransferStatus::kRunning, row.direction});
    }
  }
}

class Pass {
 public:
  explicit Pass(PassInputs& in) : in_(in) {}

  Result<DrainSummary> run() {
    const auto drives = TRY(db::list_drive_ids(in_.db));
    if (drives.empty()) return summary_;
    drive_ = drives.front();

    const Requeued requeued = TRY(tx_requeue_interrupted(in_.db, drive_, in_.now));
    summary_.failed += requeued.failed;

    if (!in_.online) {
      summary_.waiting +=
          TRY(tx_flip_runnable(in_.db, drive_, in_.now, TransferStatus::kWaitingForNetwork));
      return summary_;
    }
    TRY(tx_restore_waiting(in_.db, drive_, TransferStatus::kWaitingForNetwork));
    if (!in_.unlocked) {
      summary_.waiting +=
          TRY(tx_flip_runnable(in_.db, drive_, in_.now, TransferStatus::kWaitingForUnlock));
      return summary_;
    }
    TRY(tx_restore_waiting(in_.db, drive_, TransferStatus::kWaitingForUnlock));
    sweep_stale_temporaries();

    const std::array<Turn, 4> turns{{
        {TransferDirection::kUpload, in_.upload_slots},
        {TransferDirection::kDownload, in_.download_slots},
        {TransferDirection::kRemoteDelete, kMaintenanceSlots},
        {TransferDirection::kVerification, kMaintenanceSlots},
    }};
    for (const Turn& turn : turns) {
      if (turn.slots == 0) continue;
      // Fetched when the direction's turn comes, so it sees what the directions before it did.
      const auto rows = TRY(next_runnable(in_.db, drive_, in_.now, turn.direction, turn.slots));
      for (const TransferRow& row : rows) TRY(handle(row));
    }
    return summary_;
  }

 private:
  Result<void> handle(const TransferRow& row) {
    if (rejected_.contains(row.provider_id)) return {};
    switch (in_.registry.signal(row.id)) {
      case ControlSignal::kCancel:
        TRY(tx_cancel(in_.db, row.id, in_.now));
        in_.registry.clear(row.id);
        return {};
      case ControlSignal::kPause:
        TRY(tx_pause(in_.db, row.id));
        in_.registry.clear(row.id);
        return {};
      case ControlSignal::kNone:
        break;
    }
    const auto found = in_.providers.find(row.provider_id.to_string());
    if (found == in_.providers.end() || !found->second) {
      if (TRY(tx_retry(in_.db, row.id, "provider_unavailable", row.retry_count, in_.now))) {
        summary_.failed += 1;
      }
      return {};
    }
    TRY(tx_mark_running(in_.db, row.id, in_.now));
    summary_.started += 1;
    report(row, 0);

    const TransferOutcome outcome = TRY(attempt(row, *found->second));
    return apply_outcome(in_.db, drive_, row, outcome, in_.registry, in_.progress, in_.now,
                         summary_, rejected_);
  }

  void report(const TransferRow& row, std::int64_t bytes_completed) {
    if (in_.progress) {
      in_.progress(
          {row.id, bytes_completed, row.bytes_total, TransferStatus::kRunning, row.direction});
    }
  }

  Result<TransferOutcome> attempt(const TransferRow& row, StorageProvider& provider) {
    if (!row.object_id)
      return std::unexpected(DriveError::invalid_input("transfers:object_id_required"));
    auto object = TRY(db::get_object(in_.db, *row.object_id));
    if (!object) {
      return std::unexpected(DriveError(ErrorKind::kObjectNotFound, row.object_id->to_string()));
    }
    if (!is_storage_identifier(object->object_identifier)) {
      return std::unexpected(DriveError::drive_corrupt("transfers:object_identifier"));
    }
    const std::string key = keys::object(object->object_identifier);
    switch (row.direction) {
      case TransferDirection::kUpload:
        return upload(row, *object, provider, key);
      case TransferDirection::kDownload:
        return download(row, *object, provider, key);
      case TransferDirection::kRemoteDelete:
        return remote_delete(row, *object, provider, key);
      case TransferDirection::kVerification:
        return verify(row, *object, provider, key);
      case TransferDirection::kRemoteCopy:
        break;
    }
    // remote_copy rows are never taken.
    return std::unexpected(DriveError::internal("transfers:direction"));
  }

  Result<TransferOutcome> upload(const TransferRow& row, const ObjectRow& object,
                                 StorageProvider& provider, const std::string& key) {
    // A released object must not come back to life on the provider: its upload is dropped.
    if (object.remote_state == RemoteState::kTombstoned) {
      TRY(tx_cancel(in_.db, row.id, in_.now));
      return Settled{};
    }
    if (object.encrypted_size < 0) {
      return std::unexpected(DriveError::drive_corrupt("transfers:encrypted_size"));
    }
    auto read = in_.store.read_object(object.id, static_cast<std::uint64_t>(object.encrypted_size));
    if (!read && read.error().kind() != ErrorKind::kObjectIntegrityFailed) {
      return std::unexpected(std::move(read).error());
    }
    Bytes bytes = read ? std::move(*read) : Bytes{};
    const crypto::blake3::Digest digest = crypto::blake3::blake3_hash(bytes);
    // A local copy that is not the object (another size, not a file) is as damaged as one whose
    // bytes do not hash right.
    if (!read || !hash_matches(object.ciphertext_hash, digest)) {
      TRY(in_tx(in_.db, [&] {
        return db::set_object_local_state(in_.db, object.id, LocalState::kCorrupt);
      }));
      return HashMismatch{};
    }
    const auto size = static_cast<std::uint64_t>(bytes.size());
    auto put = block_on(until_request(
        provider.put_object(key, frame_stream(std::move(bytes), in_.registry, row.id), size,
                            provider_api::PutOptions{.if_absent = false, .expected_hash = digest}),
        in_.registry, row.id));
    if (!put.value) return settle(row, put.signal);
    if (!*put.value) return std::move(*put.value).error();
    TRY(in_tx(in_.db, [&] {
      return db::set_object_remote_state(in_.db, object.id, RemoteState::kUploaded);
    }));
    return Completed{};
  }

  Result<TransferOutcome> download(const TransferRow& row, const ObjectRow& object,
                                   StorageProvider& provider, const std::string& key) {
    Download fetched = fetch_until_request(provider, key, row);
    if (auto* error = std::get_if<ProviderError>(&fetched)) return std::move(*error);
    if (auto* signal = std::get_if<ControlSignal>(&fetched)) return settle(row, *signal);
    const Bytes& bytes = std::get<Bytes>(fetched);
    if (!hash_matches(object.ciphertext_hash, crypto::blake3::blake3_hash(bytes))) {
      return HashMismatch{};
    }
    TRY(in_.store.put_object(object.id, bytes));
    TRY(in_tx(in_.db,
              [&] { return db::set_object_local_state(in_.db, object.id, LocalState::kPresent); }));
    return Completed{};
  }

  Result<TransferOutcome> remote_delete(const TransferRow& row, const ObjectRow& object,
                                        StorageProvider& provider, const std::string& key) {
    auto raced = block_on(until_request(provider.delete_object(key), in_.registry, row.id));
    if (!raced.value) return settle(row, raced.signal);
    auto& deleted = *raced.value;
    if (!deleted && deleted.error().kind() != ProviderErrorKind::kObjectNotFound) {
      return std::move(deleted).error();
    }
    TRY(in_tx(in_.db, [&] {
      return db::set_object_remote_state(in_.db, object.id, RemoteState::kTombstoned);
    }));
    return Completed{};
  }

  Result<TransferOutcome> verify(const TransferRow& row, const ObjectRow& object,
                                 StorageProvider& provider, const std::string& key) {
    auto raced = block_on(until_request(provider.head_object(key), in_.registry, row.id));
    if (!raced.value) return settle(row, raced.signal);
    auto& meta = *raced.value;
    if (!meta) {
      if (meta.error().kind() == ProviderErrorKind::kObjectNotFound) {
        TRY(mark_missing_remote(object));
      }
      return std::move(meta).error();
    }
    if (object.encrypted_size < 0 ||
        meta->size != static_cast<std::uint64_t>(object.encrypted_size)) {
      TRY(mark_missing_remote(object));
      return ProviderError::integrity_mismatch("remote size mismatch");
    }
    // A copy of the right size can still be damaged: only its bytes, read back and hashed, tell.
    Download fetched = fetch_until_request(provider, key, row);
    if (auto* error = std::get_if<ProviderError>(&fetched)) return std::move(*error);
    if (auto* signal = std::get_if<ControlSignal>(&fetched)) return settle(row, *signal);
    if (!object.ciphertext_hash) return ProviderError::integrity_mismatch("no hash to verify");
    if (!hash_matches(object.ciphertext_hash,
                      crypto::blake3::blake3_hash(std::get<Bytes>(fetched)))) {
      TRY(mark_missing_remote(object));
      return ProviderError::integrity_mismatch("remote hash mismatch");
    }
    TRY(in_tx(in_.db, [&]() -> Result<void> {
      TRY(db::set_object_remote_state(in_.db, object.id, RemoteState::kVerified));
      // The moment of the check, not the pass's clock.
      return db::mark_object_verified(in_.db, object.id, now_unix());
    }));
    return Completed{};
  }

  // A whole download, which a pause or cancel request cuts short between chunks or in the
  // middle of a request.
  Download fetch_until_request(StorageProvider& provider, const std::string& key,
                               const TransferRow& row) {
    auto raced = block_on(
        until_request(fetch(provider, key, in_.registry, row, in_.progress), in_.registry, row.id));
    if (!raced.value) return Download(raced.signal);
    return std::move(*raced.value);
  }

  // Uploads killed mid-write leave temporary files that no later write finishes. One that failed
  // to go is tried again by the next pass; the transfers do not wait on it.
  void sweep_stale_temporaries() {
    for (const auto& [id, provider] : in_.providers) {
      if (!provider) continue;
      auto swept = block_on(provider->sweep_stale_temporaries(kStaleTemporaryAge));
      if (!swept) {
        spdlog::warn("sweeping stale provider temporaries failed provider={}", id);
      } else if (*swept > 0) {
        spdlog::info("removed stale provider temporaries provider={} count={}", id, *swept);
      }
    }
  }

  // A pause or cancel asked for while the object was being read.
  Result<TransferOutcome> settle(const TransferRow& row, ControlSignal signal) {
    if (signal == ControlSignal::kCancel) {
      TRY(tx_cancel(in_.db, row.id, in_.now));
    } else {
      TRY(tx_pause(in_.db, row.id));
    }
    in_.registry.clear(row.id);
    return Settled{};
  }

  Result<void> mark_missing_remote(const ObjectRow& object) {
    return in_tx(in_.db, [&] {
      return db::set_object_remote_state(in_.db, object.id, RemoteState::kMissingRemote);
    });
  }

  PassInputs& in_;
  DriveId drive_{};
  DrainSummary summary_{};
  RejectedProviders rejected_{};
};

}  // namespace

Result<DrainSummary> drain_pass(PassInputs inputs) { return Pass(inputs).run(); }

}  // namespace tamblorix::core::transfers
