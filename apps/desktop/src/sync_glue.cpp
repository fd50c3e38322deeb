/*
 * Runs a whole sync as one blocking call: the journal pass against the primary provider, then a
 * bounded number of transfer rounds on the same thread. build_context gathers the provider
 * handles, controls and event sink beforehand, and pass_task checks the slot before the run
 * starts. enqueue_uploads_for_node fills the queue that the rounds work through, and the status
 * counts what is left in it.
 */
#include "tamblorix/app/sync_glue.hpp"

#include "tamblorix/app/handlers/settings.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/sync/journal_gaps.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "tamblorix/sync/sync_pass.hpp"

namespace tamblorix::app::sync_glue {

using contracts::enums::TransferDirection;

// Uploads of new content go ahead of the queue's default of 100.
inline constexpr std::int64_t kUploadPriority = 0;

// A default provider that is set but not loaded is passed over in favour of the first loaded one
// in the catalogue's list. Nullopt means that none is loaded or that the list could not be read.
std::optional<std::string> primary_provider_id(state::AppState& app, state::Drive& drive) {
  std::optional<std::string> preferred;
  if (auto row = core::db::get_drive(drive.catalogue, drive.id);
      row && *row && (*row)->default_provider_id) {
    preferred = (*row)->default_provider_id->to_string();
  }
  if (preferred && app.with_providers([&](const state::ProviderMap& loaded) {
        return loaded.contains(*preferred);
      })) {
    return preferred;
  }
  // The fallback follows the catalogue's order, not the map's: the map is ordered by id text,
  // which is random, and two look-ups (a pass and the status beside it) must name the same one.
  auto rows = core::db::list_providers(drive.catalogue, drive.id);
  if (!rows) return std::nullopt;
  // The rows were read before this call, so the look at the loaded map is only a search by id
  // text.
  return app.with_providers([&](const state::ProviderMap& loaded) -> std::optional<std::string> {
    for (const auto& row : *rows) {
      std::string id = row.id.to_string();
      if (loaded.contains(id)) return id;
    }
    return std::nullopt;
  });
}

// Returns null both when no provider was chosen and when the chosen one left the map between the
// two looks.
provider_api::ProviderHandle primary_provider(state::AppState& app, state::Drive& drive) {
  const auto id = primary_provider_id(app, drive);
  if (!id) return nullptr;
  return app.with_providers([&](const state::ProviderMap& loaded) -> provider_api::ProviderHandle {
    const auto found = loaded.find(*id);
    return found == loaded.end() ? nullptr : found->second;
  });
}

// Nullopt means there is nothing to sync with, and the caller has to stop there: run_pass_blocking
// dereferences the primary handle without a test.
std::optional<SyncContext> build_context(state::AppState& app, state::Drive& drive) {
  const auto id = primary_provider_id(app, drive);
  if (!id) return std::nullopt;
  // A copy, so the transfer rounds keep the same set of providers from first to last whatever is
  // loaded or removed meanwhile.
  core::transfers::Providers providers = app.with_providers([](const state::ProviderMap& loaded) {
    return core::transfers::Providers(loaded.begin(), loaded.end());
  });
  const auto primary = providers.find(*id);
  if (primary == providers.end()) return std::nullopt;
  // Copied out before the map is moved into the context below.
  provider_api::ProviderHandle handle = primary->second;
  return SyncContext{std::move(handle), std::move(providers), app.transfer_controls(), app.events(),
                     app.create_only_atomic(*id)};
}

// The pass comes first and the transfers follow, all before the report is returned. The calling
// thread is blocked for the whole of it.
error::CmdResult<dto::SyncReportDto> run_pass_blocking(state::Drive& drive,
                                                       const SyncContext& context) {
  // Both are dereferenced for the pass, so a drive lacking either is refused before any work.
  if (!drive.session || !drive.identity) {
    return std::unexpected(error::CmdError::drive_locked());
  }
  auto pass = base::runtime::block_on(sync::engine::sync_pass(
      drive.catalogue, *drive.session, *drive.identity, *context.primary,
      sync::engine::PassOptions{.create_only_atomic = context.create_only_atomic}));
  if (!pass) return std::unexpected(error::from_sync(pass.error()));
  // A failed drain is returned in place of the report, although the pass itself has already run by
  // then.
  if (auto drained = drain_transfers_blocking(drive, context, kTransferRounds); !drained) {
    return std::unexpected(std::move(drained).error());
  }
  const sync::engine::SyncReport& counts = pass->counts;
  return dto::SyncReportDto{.pulled = counts.pulled,
                            .applied = counts.applied,
                            .conflicts = counts.conflicts,
                            .pushed = counts.pushed,
                            .integrity_failures = counts.integrity_failures};
}

// Runs at most the given number of rounds and may leave transfers in the queue; reaching the limit
// is not an error. Zero rounds, or no providers, succeed without running any.
error::CmdResult<void> drain_transfers_blocking(state::Drive& drive, const SyncContext& context,
                                                std::uint64_t rounds) {
  if (context.providers.empty()) return {};
  std::optional<std::string> stored;
  // A slot entry that cannot be read is no failure of the run: the slots take their default.
  if (auto entry = sync::store_rows::get_setting(drive.catalogue, drive.id,
                                                 handlers::settings::kTransferSlotsKey);
      entry && *entry) {
    stored = (*entry)->value_json;
  }
  const auto [upload_slots, download_slots] = handlers::settings::slots_of(stored);
  const core::transfers::ProgressFn progress = progress_sink(context.events);
  // With a limit of 3, a round that starts 4 leads to a second. If that one starts 0 but puts 1 in
  // waiting, the third still runs; if both are 0, the loop ends there.
  for (std::uint64_t round = 0; round < rounds; ++round) {
    // The time and the unlocked state are read anew for each round, while the slots and the
    // providers stay as they were at the start.
    auto summary = core::transfers::drain_pass({.db = drive.catalogue,
                                                .providers = context.providers,
                                                .store = drive.store,
                                                .registry = context.controls,
                                                .upload_slots = upload_slots,
                                                .download_slots = download_slots,
                                                .now = core::now_unix(),
                                                .online = true,
                                                .unlocked = drive.unlocked(),
                                                .progress = progress});
    // The first failed round ends the run; the remaining ones are not tried.
    if (!summary) return std::unexpected(error::CmdError(std::move(summary).error()));
    // Nothing started and nothing moved to waiting: the queue has nothing more to run now.
    if (summary->started == 0 && summary->waiting == 0) break;
  }
  return {};
}

// Stands between the session slot and the pass, so that an empty slot becomes an ordinary error
// and is never dereferenced.
error::CmdResult<dto::SyncReportDto> pass_task(state::SessionSlot& slot,
                                               const SyncContext& context) {
  if (!slot) {
    return std::unexpected(error::CmdError::drive_locked());
  }
  return run_pass_blocking(*slot, context);
}

// Queues one upload for each object of the node, all under the given version. It stops at the
// first failure and returns that error, not how many objects it had got through.
error::CmdResult<std::uint64_t> enqueue_uploads_for_node(state::Drive& drive,
                                                         const contracts::ids::ProviderId& provider,
                                                         const contracts::ids::NodeId& node,
                                                         const contracts::ids::VersionId& version) {
  auto objects = core::db::object_ids_for_node(drive.catalogue, node);
  if (!objects) return std::unexpected(error::CmdError(std::move(objects).error()));
  for (const auto& object : *objects) {
    auto row = core::db::get_object(drive.catalogue, object);
    if (!row) return std::unexpected(error::CmdError(std::move(row).error()));
    // An object id without a row is still queued, with a size of 0; only a failed read is an
    // error.
    const std::int64_t size = *row ? (*row)->encrypted_size : 0;
    auto queued = core::transfers::tx_enqueue_uploads(drive.catalogue, drive.id, object,
                                                      TransferDirection::kUpload, provider, node,
                                                      version, kUploadPriority, size);
    if (!queued) return std::unexpected(error::CmdError(std::move(queued).error()));
  }
  // The number of objects found for the node: 3 ids give 3, and a node without objects gives 0.
  return objects->size();
}

// A plain copy of the stored row; nothing is looked up, so it needs neither the drive nor its
// session.
dto::TransferDto transfer_dto(const core::transfers::TransferRow& row) {
  dto::TransferDto out;
  out.id = row.id;
  out.direction = row.direction;
  out.status = row.status;
  out.priority = row.priority;
  out.bytes_total = row.bytes_total;
  out.bytes_completed = row.bytes_completed;
  out.retry_count = row.retry_count;
  out.last_error_code = row.last_error_code;
  out.created_at = row.created_at;
  return out;
}

// The returned callback keeps its own copy of the sink and can be called after the argument has
// gone.
core::transfers::ProgressFn progress_sink(const events::EventSink& events) {
  return [events](const core::transfers::TransferProgress& progress) {
    // Fields that the progress record lacks, such as priority and retry count, keep their
    // defaults.
    dto::TransferDto out;
    out.id = progress.id;
    out.direction = progress.direction;
    out.status = progress.status;
    out.bytes_total = progress.bytes_total;
    out.bytes_completed = progress.bytes_completed;
    events.transfer_progress(out);
  };
}

// A read that fails leaves its count at zero or its list empty and does not fail the whole, so the
// interface gets a status in any case.
dto::SyncStatusDto status(state::AppState& app, state::Drive& drive) {
  dto::SyncStatusDto out;
  // A stored 0 means no sync yet, so the field is left unset.
  if (const std::int64_t last = app.last_sync(); last != 0) out.last_sync_at = last;
  if (auto transfers = core::transfers::list_active(drive.catalogue, drive.id)) {
    for (const auto& transfer : *transfers) {
      if (transfer.direction == TransferDirection::kUpload) ++out.pending_uploads;
      if (transfer.direction == TransferDirection::kDownload) ++out.pending_downloads;
    }
  }
  if (auto conflicts = sync::store_rows::list_conflicts(drive.catalogue, drive.id)) {
    for (const auto& conflict : *conflicts) {
      // Resolved conflicts may be in the list too and are not counted.
      if (!conflict.resolved_at) ++out.conflicts;
    }
  }
  if (auto gaps = sync::journal_gaps::list(drive.catalogue, drive.id)) {
    for (const auto& gap : *gaps) {
      out.journal_gaps.push_back(
          {.device_id = gap.device_id, .missing = gap.missing(), .since = gap.since});
    }
  }
  // Checked from the strongest reason down: sync off or an unreadable row, then no loaded
  // provider, then queued work. With 1 upload pending and no provider loaded the state is offline,
  // while the count still shows 1.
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

// Reads the catalogue through status() before sending, so the drive has to stay in place during
// the call.
void emit_status(state::AppState& app, state::Drive& drive) {
  app.events().sync_status(status(app, drive));
}

}  // namespace tamblorix::app::sync_glue
