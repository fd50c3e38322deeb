#pragma once

// Turns the result of one attempt of one transfer into the transfer's next status, counts it in
// the pass's summary and reports it. A provider failure is never an error here: it becomes the
// transfer's status and last_error_code. Only the code of a failure is stored, never its detail.
//
// Thread use: the pass's thread and Db.

#include <cstdint>
#include <unordered_set>
#include <variant>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/transfer_control.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::core::transfers {

// The attempt succeeded.
struct Completed {};
// The object's bytes did not match its recorded ciphertext hash (the local bytes before an
// upload, or the downloaded bytes).
struct HashMismatch {};
// The caller already gave the transfer its final status for this attempt (a pause or cancel
// acted on during a download).
struct Settled {};

using TransferOutcome = std::variant<Completed, HashMismatch, Settled, provider_api::ProviderError>;

// Providers whose credentials were refused during this pass; their other transfers are skipped.
using RejectedProviders = std::unordered_set<contracts::ids::ProviderId>;

// Failed with "integrity_mismatch" and one more failure, and the "sync_integrity_failure" audit
// event, in one transaction.
[[nodiscard]] Result<void> tx_hash_mismatch(db::Db& db, const contracts::ids::DriveId& drive,
                                            const TransferRow& row, std::int64_t now);
// A finished upload, in one transaction: the transfer complete with all its bytes, its object
// uploaded and every file whose current version is now wholly uploaded "synced". The object and
// the files change only while the transfer's provider is the upload target (a transfer to a
// former primary provider only completes).
[[nodiscard]] Result<void> tx_complete_upload(db::Db& db, const contracts::ids::DriveId& drive,
                                              const TransferRow& row, std::int64_t now);
// Failed with "authentication_failed" and one more failure; the provider's other queued
// transfers of the drive wait for the provider; the "provider_auth_failure" audit event. One
// transaction; returns how many transfers now wait.
[[nodiscard]] Result<std::uint64_t> tx_provider_auth_failed(db::Db& db,
                                                            const contracts::ids::DriveId& drive,
                                                            const TransferRow& row,
                                                            std::int64_t now);

// Applies `outcome` to `row` (as the pass read it); a completed upload is tx_complete_upload.
// Counters, the registry and `rejected` are updated only after the catalogue change succeeded; a
// catalogue failure is returned as it is and ends the pass.
[[nodiscard]] Result<void> apply_outcome(db::Db& db, const contracts::ids::DriveId& drive,
                                         const TransferRow& row, const TransferOutcome& outcome,
                                         ControlRegistry& registry, const ProgressFn& progress,
                                         std::int64_t now, DrainSummary& summary,
                                         RejectedProviders& rejected);

}  // namespace tamblorix::core::transfers
