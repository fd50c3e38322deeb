#pragma once

// The sync status of the open drive, as the interface shows it and "sync://status" carries it.

#include <optional>
#include <string>

#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/state.hpp"

namespace tamblorix::app::sync_glue {

// The primary provider's id text: the drive's default provider when it is loaded, otherwise any
// loaded provider; none without loaded providers. Takes the providers lock.
[[nodiscard]] std::optional<std::string> primary_provider_id(state::AppState& app,
                                                             state::Drive& drive);

// Never fails: what cannot be read falls back (disabled, counts of 0).
// REQUIRES: the caller holds the session.
[[nodiscard]] dto::SyncStatusDto status(state::AppState& app, state::Drive& drive);

// status, sent as "sync://status".
void emit_status(state::AppState& app, state::Drive& drive);

}  // namespace tamblorix::app::sync_glue
