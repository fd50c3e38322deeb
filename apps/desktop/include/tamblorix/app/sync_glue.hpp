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
