#include "tamblorix/core/transfer_pass.hpp"

#include <algorithm>
#include <array>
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
        return remote_delete(*object, provider, key);
      case TransferDirection::kVerification:
        return verify(*object, provider, key);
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
    Bytes bytes = TRY(in_.store.read_object(object.id));
    const crypto::blake3::Digest digest = crypto::blake3::blake3_hash(bytes);
    if (!hash_matches(object.ciphertext_hash, digest)) {
      TRY(in_tx(in_.db, [&] {
        return db::set_object_local_state(in_.db, object.id, LocalState::kCorrupt);
      }));
      return HashMismatch{};
    }
    const auto size = static_cast<std::uint64_t>(bytes.size());
    auto put = block_on(
        provider.put_object(key, frame_stream(std::move(bytes), in_.registry, row.id), size,
                            provider_api::PutOptions{.if_absent = false, .expected_hash = digest}));
    if (!put) return std::move(put).error();
    TRY(in_tx(in_.db, [&] {
      return db::set_object_remote_state(in_.db, object.id, RemoteState::kUploaded);
    }));
    return Completed{};
  }

  Result<TransferOutcome> download(const TransferRow& row, const ObjectRow& object,
                                   StorageProvider& provider, const std::string& key) {
    Download fetched = block_on(fetch(provider, key, in_.registry, row, in_.progress));
    if (auto* error = std::get_if<ProviderError>(&fetched)) return std::move(*error);
    if (auto* signal = std::get_if<ControlSignal>(&fetched)) {
      if (*signal == ControlSignal::kCancel) {
        TRY(tx_cancel(in_.db, row.id, in_.now));
      } else {
        TRY(tx_pause(in_.db, row.id));
      }
      in_.registry.clear(row.id);
      return Settled{};
    }
    const Bytes& bytes = std::get<Bytes>(fetched);
    if (!hash_matches(object.ciphertext_hash, crypto::blake3::blake3_hash(bytes))) {
      return HashMismatch{};
    }
    TRY(in_.store.put_object(object.id, bytes));
    TRY(in_tx(in_.db,
              [&] { return db::set_object_local_state(in_.db, object.id, LocalState::kPresent); }));
    return Completed{};
  }

  Result<TransferOutcome> remote_delete(const ObjectRow& object, StorageProvider& provider,
                                        const std::string& key) {
    auto deleted = block_on(provider.delete_object(key));
    if (!deleted && deleted.error().kind() != ProviderErrorKind::kObjectNotFound) {
      return std::move(deleted).error();
    }
    TRY(in_tx(in_.db, [&] {
      return db::set_object_remote_state(in_.db, object.id, RemoteState::kTombstoned);
    }));
    return Completed{};
  }

  Result<TransferOutcome> verify(const ObjectRow& object, StorageProvider& provider,
                                 const std::string& key) {
    auto meta = block_on(provider.head_object(key));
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
    TRY(in_tx(in_.db, [&]() -> Result<void> {
      TRY(db::set_object_remote_state(in_.db, object.id, RemoteState::kVerified));
      // The moment of the check, not the pass's clock.
      return db::mark_object_verified(in_.db, object.id, now_unix());
    }));
    return Completed{};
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
