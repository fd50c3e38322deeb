#include "tamblorix/app/sync_glue.hpp"

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::sync_glue {

using contracts::enums::TransferDirection;

std::optional<std::string> primary_provider_id(state::AppState& app, state::Drive& drive) {
  std::optional<std::string> preferred;
  if (auto row = core::db::get_drive(drive.catalogue, drive.id);
      row && *row && (*row)->default_provider_id) {
    preferred = (*row)->default_provider_id->to_string();
  }
  return app.with_providers([&](const state::ProviderMap& loaded) -> std::optional<std::string> {
    if (loaded.empty()) return std::nullopt;
    if (preferred && loaded.contains(*preferred)) return preferred;
    return loaded.begin()->first;
  });
}

error::CmdResult<std::uint64_t> enqueue_uploads_for_node(state::Drive& drive,
                                                         const contracts::ids::ProviderId& provider,
                                                         const contracts::ids::NodeId& node,
                                                         const contracts::ids::VersionId& version) {
  const auto command_error = [](contracts::error::DriveError e) {
    return error::CmdError(std::move(e));
  };
  const auto objects =
      TRY(map_error(core::db::object_ids_for_node(drive.catalogue, node), command_error));
  for (const auto& object : objects) {
    const auto row = TRY(map_error(core::db::get_object(drive.catalogue, object), command_error));
    TRY(map_error(core::transfers::tx_enqueue_uploads(drive.catalogue, drive.id, object,
                                                      TransferDirection::kUpload, provider, node,
                                                      version, 0, row ? row->encrypted_size : 0),
                  command_error));
  }
  return objects.size();
}

dto::SyncStatusDto status(state::AppState& app, state::Drive& drive) {
  dto::SyncStatusDto out;
  if (const std::int64_t last = app.last_sync(); last != 0) out.last_sync_at = last;
  if (auto transfers = core::transfers::list_active(drive.catalogue, drive.id)) {
    for (const auto& transfer : *transfers) {
      if (transfer.direction == TransferDirection::kUpload) ++out.pending_uploads;
      if (transfer.direction == TransferDirection::kDownload) ++out.pending_downloads;
    }
  }
  if (auto conflicts = sync::store_rows::list_conflicts(drive.catalogue, drive.id)) {
    for (const auto& conflict : *conflicts) {
      if (!conflict.resolved_at) ++out.conflicts;
    }
  }
  auto row = core::db::get_drive(drive.catalogue, drive.id);
  if (!row || !*row || !(*row)->sync_enabled) {
    out.state = dto::SyncStatusState::kDisabled;
  } else if (!primary_provider_id(app, drive)) {
    out.state = dto::SyncStatusState::kOffline;
  } else if (out.pending_uploads + out.pending_downloads > 0) {
    out.state = dto::SyncStatusState::kSyncing;
  } else {
    out.state = dto::SyncStatusState::kIdle;
  }
  return out;
}

void emit_status(state::AppState& app, state::Drive& drive) {
  app.events().sync_status(status(app, drive));
}

}  // namespace tamblorix::app::sync_glue
