#pragma once

// The application's side of sync and transfers: which loaded provider is the primary one, the
// uploads a new file version queues, a transfer row as the interface shows it, and the sync
// status of the open drive as the interface shows it and "sync://status" carries it.

#include <cstdint>
#include <optional>
#include <string>

#include "tamblorix/app/dto.hpp"
#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/transfer_control.hpp"
#include "tamblorix/core/transfer_pass.hpp"
#include "tamblorix/core/transfer_queue.hpp"

namespace tamblorix::app::sync_glue {

// The primary provider's id text: the drive's default provider when it is loaded; otherwise the
// oldest loaded provider of the drive (by the catalogue's creation order), so that every look-up
// agrees on the same one; none without loaded providers or when neither can be told. Takes the
// providers lock. REQUIRES: the caller holds the session.
[[nodiscard]] std::optional<std::string> primary_provider_id(state::AppState& app,
                                                             state::Drive& drive);

// The loaded provider of primary_provider_id, shared, or none.
[[nodiscard]] provider_api::ProviderHandle primary_provider(state::AppState& app,
                                                            state::Drive& drive);

// What one sync run needs, gathered under the session and then used without it: providers added
// or removed during the run are not seen by it.
struct SyncContext {
  provider_api::ProviderHandle primary;
  core::transfers::Providers providers;  // the loaded providers as they were
  core::transfers::ControlRegistry controls;
  events::EventSink events;
  // The primary provider's create-only writes as its last health check found them.
  std::optional<bool> create_only_atomic;
};

// Transfer rounds that follow each sync pass; what does not fit waits for the next run.
inline constexpr std::uint64_t kTransferRounds = 4;

// None without a primary provider. REQUIRES: the caller holds the session.
[[nodiscard]] std::optional<SyncContext> build_context(state::AppState& app, state::Drive& drive);

// One sync pass against the context's primary provider, then up to kTransferRounds rounds of the
// transfer pass. A locked drive or one without this device's identity is drive_locked; a failed
// pass ends the run before any transfer round; a failed round drops the pass's report.
// REQUIRES: a blocking thread of the runtime, which has the drive to itself.
[[nodiscard]] error::CmdResult<dto::SyncReportDto> run_pass_blocking(state::Drive& drive,
                                                                     const SyncContext& context);

// Up to `rounds` transfer passes over the context's providers, with the drive's transfer slots;
// stops early after a round that started nothing and moved nothing into waiting. No providers:
// nothing is read or changed. REQUIRES: as run_pass_blocking.
[[nodiscard]] error::CmdResult<void> drain_transfers_blocking(state::Drive& drive,
                                                              const SyncContext& context,
                                                              std::uint64_t rounds);

// The step handed to state::run_blocking: run_pass_blocking on the slot's drive, drive_locked
// when the slot holds none.
[[nodiscard]] error::CmdResult<dto::SyncReportDto> pass_task(state::SessionSlot& slot,
                                                             const SyncContext& context);

// Queues one upload to `provider` for every object of the node (chunks of all its versions, then
// their manifests), each in its own transaction, priority 0, sized by the object's row. An object
// that already has an open upload keeps it. Answers how many objects were handed to the queue;
// the first failure stops, leaving the uploads queued before it.
[[nodiscard]] error::CmdResult<std::uint64_t> enqueue_uploads_for_node(
    state::Drive& drive, const contracts::ids::ProviderId& provider,
    const contracts::ids::NodeId& node, const contracts::ids::VersionId& version);

// The row as the interface shows it. Cannot fail.
[[nodiscard]] dto::TransferDto transfer_dto(const core::transfers::TransferRow& row);

// What the transfer pass reports, sent as "transfer://progress": the report's id, direction,
// status and byte counts; priority, retry count and creation time 0, no error code. The sink
// keeps its own copy of `events` and may be called from any thread.
[[nodiscard]] core::transfers::ProgressFn progress_sink(const events::EventSink& events);

// Never fails: what cannot be read falls back (disabled, counts of 0).
// REQUIRES: the caller holds the session.
[[nodiscard]] dto::SyncStatusDto status(state::AppState& app, state::Drive& drive);

// status, sent as "sync://status".
void emit_status(state::AppState& app, state::Drive& drive);

}  // namespace tamblorix::app::sync_glue
