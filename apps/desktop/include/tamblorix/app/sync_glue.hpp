#pragma once

// The sync status of the open drive, as the interface shows it and "sync://status" carries it.

#include <cstdint>
#include <optional>
#include <string>

#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/state.hpp"

namespace tamblorix::app::sync_glue {

// The primary provider's id text: the drive's default provider when it is loaded, otherwise any
// loaded provider; none without loaded providers. Takes the providers lock.
[[nodiscard]] std::optional<std::string> primary_provider_id(state::AppState& app,
                                                             state::Drive& drive);

// Queues an upload to `provider` of every object of the node (the chunks of all its versions,
// then their manifests), each in a catalogue transaction of its own, priority 0, sized by the
// object's encrypted size (0 without an object row). An object that already has an open upload
// keeps it. Answers how many objects were listed; the first failure stops the queueing and the
// uploads queued before it stay.
[[nodiscard]] error::CmdResult<std::uint64_t> enqueue_uploads_for_node(
    state::Drive& drive, const contracts::ids::ProviderId& provider,
    const contracts::ids::NodeId& node, const contracts::ids::VersionId& version);

// Never fails: what cannot be read falls back (disabled, counts of 0).
// REQUIRES: the caller holds the session.
[[nodiscard]] dto::SyncStatusDto status(state::AppState& app, state::Drive& drive);

// status, sent as "sync://status".
void emit_status(state::AppState& app, state::Drive& drive);

}  // namespace tamblorix::app::sync_glue
