#pragma once

// The application's side of sync and transfers: which loaded provider is the primary one, the
// uploads the core queues for it, the transfer drain that runs them, a transfer row as the
// interface shows it, and the sync status of the open drive as the interface shows it and
// "sync://status" carries it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// Where the drive's uploads go: the primary provider, but only while the drive syncs. A drives
// row that cannot be read counts as syncing off. REQUIRES: the caller holds the session.
[[nodiscard]] std::optional<contracts::ids::ProviderId> upload_target(state::AppState& app,
                                                                      state::Drive& drive);

// Lets the core queue every upload the drive still needs (core::transfers::
// tx_queue_missing_uploads) when it syncs and has a primary provider; a new primary starts the
// drive's uploads over for it. Best effort: a failure is logged, and the next occasion (each
// sync pass is one) queues again. REQUIRES: the caller holds the session; a blocking thread.
void queue_missing_uploads(state::AppState& app, state::Drive& drive);

// What one sync run needs, gathered under the session and then used without it: providers added
// or removed during the run are not seen by it.
struct SyncContext {
  contracts::ids::ProviderId primary_id{};
  provider_api::ProviderHandle primary;
  core::transfers::Providers providers;  // the loaded providers as they were
  core::transfers::ControlRegistry controls;
  events::EventSink events;
  // The primary provider's create-only writes as its last recorded health check found them.
  std::optional<bool> create_only_atomic;
};

// None without a primary provider. REQUIRES: the caller holds the session.
[[nodiscard]] std::optional<SyncContext> build_context(state::AppState& app, state::Drive& drive);

// The uploads the drive still needs are queued (queue_missing_uploads), then one sync pass runs
// against the context's primary provider. A locked drive or one without this device's identity
// is drive_locked. The transfers are the drain's (start_drain), which the caller starts once the
// pass has succeeded. REQUIRES: a blocking thread of the runtime, which has the drive to itself.
[[nodiscard]] error::CmdResult<dto::SyncReportDto> run_pass_blocking(state::AppState& app,
                                                                     state::Drive& drive,
                                                                     const SyncContext& context);

// The step handed to state::run_blocking: run_pass_blocking on the slot's drive, drive_locked
// when the slot holds none.
[[nodiscard]] error::CmdResult<dto::SyncReportDto> pass_task(state::AppState& app,
                                                             state::SessionSlot& slot,
                                                             const SyncContext& context);

// Starts the transfer drain on a strand of `executor` unless one runs (a running one looks for
// work once more before it ends). The drain runs rounds of the core's transfer pass while the
// open drive is unlocked, syncs and has a primary provider, until a round starts nothing: each
// upload slot takes the next due upload as soon as it is free. It reaches the drive only in short
// steps under the session lock, so commands run meanwhile and see the transfers running with
// their progress; a lock of the drive stops it. At its end "sync://status" is sent.
void start_drain(state::AppState& app, const boost::asio::any_io_executor& executor);

// start_drain, then waits until no drain runs.
[[nodiscard]] boost::asio::awaitable<void> drain_until_idle(state::AppState& app);

// The row as the interface shows it, without what needs the catalogue. Cannot fail.
[[nodiscard]] dto::TransferDto transfer_dto(const core::transfers::TransferRow& row);

// The rows as the transfers screen shows them: each with its file's name and which part of the
// file its object is (chunk n of m, or the manifest), where the catalogue and the session's keys
// tell. A row whose file cannot be told is shown without. REQUIRES: the drive is unlocked.
[[nodiscard]] std::vector<dto::TransferDto> describe_transfers(
    state::Drive& drive, const std::vector<core::transfers::TransferRow>& rows);

// What the transfer pass reports, sent as "transfer://progress": the report's id, direction,
// status, byte counts and file; priority, retry count and creation time 0, no error code. The sink
// keeps its own copy of `events` and may be called from any thread.
[[nodiscard]] core::transfers::ProgressFn progress_sink(const events::EventSink& events);

// Never fails: what cannot be read falls back (disabled, counts of 0, no warnings).
// REQUIRES: the caller holds the session.
[[nodiscard]] dto::SyncStatusDto status(state::AppState& app, state::Drive& drive);

// status, sent as "sync://status".
void emit_status(state::AppState& app, state::Drive& drive);

}  // namespace tamblorix::app::sync_glue
