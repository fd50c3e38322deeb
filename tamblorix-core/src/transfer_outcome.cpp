#include "tamblorix/core/transfer_outcome.hpp"

#include <string_view>

#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/upload_queue.hpp"
#include "transfer_sql.hpp"

namespace tamblorix::core::transfers {
namespace {

using audit::AuditEventType;
using audit::AuditSummary;
using contracts::enums::TransferStatus;
using contracts::error::Severity;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using db::Db;
using provider_api::ProviderError;
using provider_api::ProviderErrorKind;

// Appends the audit event of a transfer failure inside the caller's transaction, so that the
// event is stored together with the transfer's new status or not at all. The events carry no
// details, so no key is needed and a locked drive records them too.
Result<void> append_transfer_audit(Db& db, const DriveId& drive, audit::AuditEventType type,
                                   audit::AuditSummary summary, const std::optional<NodeId>& node) {
  TRY(audit::append(
      db, drive, nullptr,
      audit::AuditEvent{
          .event_type = type, .severity = Severity::kError, .summary = summary, .node_id = node}));
  return {};
}

bool retryable(ProviderErrorKind kind) {
  switch (kind) {
    case ProviderErrorKind::kProviderUnavailable:
    case ProviderErrorKind::kRateLimited:
    case ProviderErrorKind::kNetworkDenied:
    case ProviderErrorKind::kProviderInternalError:
      return true;
    default:
      return false;
  }
}

void report(const ProgressFn& progress, const TransferRow& row, TransferStatus status,
            std::int64_t bytes_completed) {
  if (progress) {
    progress({row.id, bytes_completed, row.bytes_total, status, row.direction, row.node_id});
  }
}

Result<void> apply_provider_error(Db& db, const DriveId& drive, const TransferRow& row,
                                  const ProviderError& error, ControlRegistry& registry,
                                  std::int64_t now, DrainSummary& summary,
                                  RejectedProviders& rejected) {
  const ProviderErrorKind kind = error.kind();
  if (kind == ProviderErrorKind::kAuthenticationFailed && rejected.contains(row.provider_id)) {
    // Another upload in flight beside the first one refused: it waits with the provider's other
    // transfers instead of counting a failure of its own.
    TRY(db::with_transaction(db, [&]() -> Result<void> {
      TRY(db.execute("UPDATE transfers SET status = 'waiting_for_provider' WHERE id = ?1",
                     row.id));
      return {};
    }));
    summary.waiting += 1;
    return {};
  }
  if (kind == ProviderErrorKind::kAuthenticationFailed) {
    const std::uint64_t parked = TRY(tx_provider_auth_failed(db, drive, row, now));
    summary.failed += 1;
    summary.waiting += parked;
    rejected.insert(row.provider_id);
    return {};
  }
  if (kind == ProviderErrorKind::kOperationCancelled) {
    // The frame stream ends an upload this way when the user asked for a pause or a cancel.
    switch (registry.signal(row.id)) {
      case ControlSignal::kCancel:
        TRY(tx_cancel(db, row.id, now));
        registry.clear(row.id);
        return {};
      case ControlSignal::kPause:
        TRY(tx_pause(db, row.id));
        registry.clear(row.id);
        return {};
      case ControlSignal::kNone:
        break;
    }
  }
  if (retryable(kind)) {
    if (TRY(tx_retry(db, row.id, error.code(), row.retry_count, now))) summary.failed += 1;
    return {};
  }
  TRY(tx_mark_failed(db, row.id, error.code(), one_more_failure(row.retry_count), now));
  summary.failed += 1;
  return {};
}

}  // namespace

Result<void> tx_hash_mismatch(Db& db, const DriveId& drive, const TransferRow& row,
                              std::int64_t now) {
  return db::with_transaction(db, [&]() -> Result<void> {
    TRY(mark_failed(db, row.id, "integrity_mismatch", one_more_failure(row.retry_count), now));
    return append_transfer_audit(db, drive, AuditEventType::kSyncIntegrityFailure,
                                 AuditSummary::kIntegrityCheckFailed, row.node_id);
  });
}

// Unforced: when a power loss undoes it, the object is sent again (its write replaces the copy
// already there), and anything that relies on it being done is a forced commit written after it.
Result<void> tx_complete_upload(Db& db, const DriveId& drive, const TransferRow& row,
                                std::int64_t now) {
  return db::with_unforced_transaction(db, [&]() -> Result<void> {
    TRY(db.execute(
        "UPDATE transfers SET bytes_completed = ?2, status = 'complete', completed_at = ?3, "
        "next_attempt_at = NULL WHERE id = ?1",
        row.id, row.bytes_total, now));
    if (!row.object_id || !TRY(is_upload_target(db, drive, row.provider_id))) return {};
    // A released object stays released: its copy on the provider is only waiting for removal.
    TRY(db.execute(
        "UPDATE objects SET remote_state = 'uploaded' WHERE id = ?1 AND remote_state <> "
        "'tombstoned'",
        *row.object_id));
    TRY(db::mark_synced_holding(db, *row.object_id));
    return {};
  });
}

Result<std::uint64_t> tx_provider_auth_failed(Db& db, const DriveId& drive, const TransferRow& row,
                                              std::int64_t now) {
  return db::with_transaction(db, [&]() -> Result<std::uint64_t> {
    TRY(mark_failed(db, row.id, "authentication_failed", one_more_failure(row.retry_count), now));
    const std::uint64_t parked =
        TRY(db.execute("UPDATE transfers SET status = 'waiting_for_provider' WHERE drive_id = ?1 "
                       "AND provider_id = ?2 AND status = 'queued'",
                       drive, row.provider_id));
    TRY(append_transfer_audit(db, drive, AuditEventType::kProviderAuthFailure,
                              AuditSummary::kProviderRejectedCredentials, row.node_id));
    return parked;
  });
}

Result<void> apply_outcome(Db& db, const DriveId& drive, const TransferRow& row,
                           const TransferOutcome& outcome, ControlRegistry& registry,
                           const ProgressFn& progress, std::int64_t now, DrainSummary& summary,
                           RejectedProviders& rejected) {
  if (std::holds_alternative<Completed>(outcome)) {
    if (row.direction == contracts::enums::TransferDirection::kUpload) {
      TRY(tx_complete_upload(db, drive, row, now));
    } else {
      TRY(tx_set_bytes_completed(db, row.id, row.bytes_total));
      TRY(tx_mark_complete(db, row.id, now));
    }
    summary.completed += 1;
    report(progress, row, TransferStatus::kComplete, row.bytes_total);
    return {};
  }
  if (std::holds_alternative<HashMismatch>(outcome)) {
    TRY(tx_hash_mismatch(db, drive, row, now));
    summary.failed += 1;
    return {};
  }
  if (std::holds_alternative<Settled>(outcome)) return {};
  return apply_provider_error(db, drive, row, std::get<ProviderError>(outcome), registry, now,
                              summary, rejected);
}

}  // namespace tamblorix::core::transfers
