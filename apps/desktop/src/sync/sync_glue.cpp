/*
 * Joins an open drive's catalogue to the loaded providers for two kinds of work: the blocking
 * journal pass, and the transfer drain, which takes the session only to read its inputs and for
 * single catalogue jobs. build_context picks the primary provider and copies the handles, so the
 * remote work needs no further look-up in the app's map. start_drain asks the app's drain control
 * for a run, and drain_task repeats rounds until that control lets it finish. The status is
 * counted afresh from the catalogue each time it is built.
 */
#include "tamblorix/app/sync_glue.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>

#include "tamblorix/app/handlers/providers.hpp"
#include "tamblorix/app/handlers/settings.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/core/upload_queue.hpp"
#include "tamblorix/sync/journal_gaps.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "tamblorix/sync/sync_pass.hpp"

namespace tamblorix::app::sync_glue {
namespace {

using boost::asio::awaitable;
using contracts::enums::TransferDirection;
using contracts::ids::ProviderId;

// A failed read, a missing row and a cleared flag all answer false, so an unreadable catalogue
// stops uploads and drains and does not start them.
bool syncing(state::Drive& drive) {
  const auto row = core::db::get_drive(drive.catalogue, drive.id);
  return row && *row && (*row)->sync_enabled;
}

// The drive's transfer slots; a slot entry that cannot be read is no failure: the default.
std::pair<std::uint32_t, std::uint32_t> slots_of(state::Drive& drive) {
  std::optional<std::string> stored;
  if (auto entry = sync::store_rows::get_setting(drive.catalogue, drive.id,
                                                 handlers::settings::kTransferSlotsKey);
      entry && *entry) {
    stored = (*entry)->value_json;
  }
  // An absent entry and an unreadable one both arrive here as nullopt, so this one call settles
  // the default for both.
  return handlers::settings::slots_of(stored);
}

// What one drain round needs, read under the session.
struct Round {
  // Held by value: the session guard is released before the drain uses any of this.
  SyncContext context;
  // The id and not a pointer, because the drive may be closed or replaced between two jobs;
  // access_to compares it each time.
  contracts::ids::DriveId drive;
  std::uint32_t upload_slots = 0;
  std::uint32_t download_slots = 0;
};

// Nothing comes back for a locked drive, one with sync off, or one without a loaded primary
// provider; drain_round takes each as a round without work. It reads the catalogue, so it belongs
// on the blocking pool with the session held.
std::optional<Round> round_of(state::AppState& app, state::Drive& drive) {
  if (!drive.unlocked() || !syncing(drive)) return std::nullopt;
  auto context = build_context(app, drive);
  if (!context) return std::nullopt;
  const auto [up, down] = slots_of(drive);
  return Round{std::move(*context), drive.id, up, down};
}

// The drain's way to the drive: each job under the session lock, on the blocking pool, on the
// drive it started with (another drive in the slot, or none, ends the round).
core::transfers::CatalogueAccess access_to(state::AppState& app, contracts::ids::DriveId id) {
  // The captures live in this closure and not in the coroutine's frame, so the CatalogueAccess
  // must outlive each awaitable it has returned. The app is held by reference and must outlive
  // both.
  return [&app, id](core::transfers::CatalogueJob job) -> awaitable<core::transfers::Result<void>> {
    auto guard = co_await app.lock_session();
    state::Drive* drive = guard.drive();
    // Checked after the lock is taken and for each job, since the slot may have changed since the
    // last one. If the round began on drive A and the slot now holds B, the job is refused and
    // never touches B's catalogue.
    if (drive == nullptr || drive->id != id) {
      co_return std::unexpected(contracts::error::DriveError(
          contracts::error::ErrorKind::kDriveLocked, "transfers:drive_closed"));
    }
    // The job is a parameter kept in the coroutine's frame, so a reference to it is good until the
    // await ends. The guard lives as long, which keeps the drive in place while the job runs.
    auto run = [&job, drive] { return job(drive->catalogue, drive->store); };
    co_return co_await base::runtime::run_blocking(run);
  };
}

// One round of the transfer pass; true when it started something, so that another round may
// find more (a transfer queued meanwhile, or one whose provider came back).
awaitable<bool> drain_round(state::AppState& app) {
  // Declared outside the block so that it survives the guard. The session has to be free before
  // the drain starts, because the drain's own jobs lock it through access_to.
  std::optional<Round> round;
  {
    auto guard = co_await app.lock_session();
    if (state::Drive* drive = guard.drive()) {
      auto read = [&] { return round_of(app, *drive); };
      round = co_await base::runtime::run_blocking(read);
    }
  }
  if (!round) co_return false;
  // The same token goes into the drain and is read again after it, so a stop asked for during the
  // round also prevents the next one.
  const std::stop_token stop = app.drain_control().begin_round();
  core::transfers::DrainInputs inputs{.catalogue = access_to(app, round->drive),
                                      .providers = round->context.providers,
                                      .registry = round->context.controls,
                                      .upload_slots = round->upload_slots,
                                      .download_slots = round->download_slots,
                                      .now = core::now_unix(),
                                      .online = true,
                                      .unlocked = true,
                                      .progress = progress_sink(round->context.events),
                                      .stop = stop};
  auto summary = co_await core::transfers::drain(std::move(inputs));
  if (!summary) {
    spdlog::warn("transfer pass failed code={}", summary.error().code());
    co_return false;
  }
  // With 3 started and no stop the answer is true and another round follows. With 0 started, or
  // with 3 started and a stop requested, it is false and drain_task turns to finish().
  co_return summary->started > 0 && !stop.stop_requested();
}

// Runs detached, so the app must outlive it. Failures inside a round are logged here and end that
// round only; the loop alone decides when the task is over.
awaitable<void> drain_task(state::AppState& app) {
  for (;;) {
    // Reset on every turn, so a round that throws counts as one without work and is not repeated
    // at once on the strength of the round before.
    bool worked = false;
    try {
      worked = co_await drain_round(app);
    } catch (const std::exception& e) {
      spdlog::error("transfer pass did not complete error={}", e.what());
    }
    // finish() is asked only after a round without work, since && stops at a true worked. When it
    // answers false the loop runs another round.
    if (!worked && app.drain_control().finish()) break;
  }
  // The pending counts have changed: the window hears of it at once, not at its next poll.
  auto guard = co_await app.lock_session();
  // The slot may be empty by now, and then there is nothing to report. The guard is kept across
  // the blocking call because the drive pointer is good only under it.
  if (state::Drive* drive = guard.drive()) {
    auto send = [&] { emit_status(app, *drive); };
    co_await base::runtime::run_blocking(send);
  }
}

// A failed read, a missing row, a drive without a session and a name that does not open all give
// nullopt: a transfer is then listed without its file name.
std::optional<std::string> node_name(state::Drive& drive, const contracts::ids::NodeId& id) {
  auto row = core::db::get_node(drive.catalogue, id);
  if (!row || !*row || !drive.session) return std::nullopt;
  auto name = core::nodes::node_name(*drive.session, **row);
  if (!name) return std::nullopt;
  return std::move(*name);
}

}  // namespace

// Two steps: the drive's default provider if it is loaded, otherwise the first catalogue row that
// is. With default P3 not loaded, rows P1, P2, P3 and only P2 loaded, the answer is P2. An
// unreadable drive row merely skips the first step, while an unreadable provider list gives
// nullopt.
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
  return app.with_providers([&](const state::ProviderMap& loaded) -> std::optional<std::string> {
    for (const auto& row : *rows) {
      std::string id = row.id.to_string();
      if (loaded.contains(id)) return id;
    }
    return std::nullopt;
  });
}

// The map is looked at a second time here, and the provider may have gone since the id was chosen;
// that too gives null. Callers must test the handle before using it.
provider_api::ProviderHandle primary_provider(state::AppState& app, state::Drive& drive) {
  const auto id = primary_provider_id(app, drive);
  if (!id) return nullptr;
  return app.with_providers([&](const state::ProviderMap& loaded) -> provider_api::ProviderHandle {
    const auto found = loaded.find(*id);
    return found == loaded.end() ? nullptr : found->second;
  });
}

// Stricter than primary_provider_id: a drive with sync off has no upload target even when a
// provider is loaded.
std::optional<ProviderId> upload_target(state::AppState& app, state::Drive& drive) {
  if (!syncing(drive)) return std::nullopt;
  const auto primary = primary_provider_id(app, drive);
  if (!primary) return std::nullopt;
  const auto id = ProviderId::parse(*primary);
  if (!id) return std::nullopt;
  return *id;
}

// Does nothing without an upload target. A failed sweep is only logged, so the pass that called it
// still runs.
void queue_missing_uploads(state::AppState& app, state::Drive& drive) {
  const auto target = upload_target(app, drive);
  if (!target) return;
  auto swept = core::transfers::tx_queue_missing_uploads(drive.catalogue, drive.id, *target);
  if (!swept) {
    spdlog::warn("uploads could not be queued code={}", swept.error().code());
  } else if (swept->target_changed) {
    spdlog::info("primary provider changed: uploads start over queued={}", swept->queued);
  }
}

std::optional<SyncContext> build_context(state::AppState& app, state::Drive& drive) {
  const auto id = primary_provider_id(app, drive);
  if (!id) return std::nullopt;
  const auto primary_id = ProviderId::parse(*id);
  if (!primary_id) return std::nullopt;
  // The map is copied whole inside with_providers, so later changes to the loaded providers do not
  // disturb a pass or drain that is already using the copy.
  core::transfers::Providers providers = app.with_providers([](const state::ProviderMap& loaded) {
    return core::transfers::Providers(loaded.begin(), loaded.end());
  });
  const auto primary = providers.find(*id);
  // The id was chosen in an earlier look at the map, so the copy may no longer hold it.
  if (primary == providers.end()) return std::nullopt;
  provider_api::ProviderHandle handle = primary->second;
  // A verdict that cannot be read is as unknown as none.
  auto atomic = handlers::providers::create_only_atomic(drive.catalogue, drive.id, *primary_id);
  // The handle was copied out beforehand, because the map it came from is moved here. The last
  // value has three states: true, false and unknown.
  return SyncContext{*primary_id,
                     std::move(handle),
                     std::move(providers),
                     app.transfer_controls(),
                     app.events(),
                     atomic.value_or(std::optional<bool>{})};
}

// Blocks its thread until the pass ends, so it is to be run on the blocking pool, as sync_now does
// through pass_task. It does not move file transfers itself; those are left for the drain.
error::CmdResult<dto::SyncReportDto> run_pass_blocking(state::AppState& app, state::Drive& drive,
                                                       const SyncContext& context) {
  // Both are dereferenced for the pass below, so this has to come first.
  if (!drive.session || !drive.identity) {
    return std::unexpected(error::CmdError::drive_locked());
  }
  // Whatever an import, a crash or a change of primary left unqueued is queued before the pass
  // publishes the journal entries that name it.
  queue_missing_uploads(app, drive);
  auto pass = TRY(base::runtime::block_on(sync::engine::sync_pass(
      drive.catalogue, *drive.session, *drive.identity, *context.primary,
      sync::engine::PassOptions{.create_only_atomic = context.create_only_atomic})));
  const sync::engine::SyncReport& counts = pass.counts;
  // These counts belong to this pass alone; status() takes its integrity_failures from the drive's
  // audit events instead.
  return dto::SyncReportDto{.pulled = counts.pulled,
                            .applied = counts.applied,
                            .conflicts = counts.conflicts,
                            .pushed = counts.pushed,
                            .integrity_failures = counts.integrity_failures,
                            .warnings = pass.warnings};
}

error::CmdResult<dto::SyncReportDto> pass_task(state::AppState& app, state::SessionSlot& slot,
                                               const SyncContext& context) {
  // The session is released between building the context and this call, so the drive may have been
  // closed meanwhile.
  if (!slot) {
    return std::unexpected(error::CmdError::drive_locked());
  }
  return run_pass_blocking(app, *slot, context);
}

// A false request() means no task is spawned from here. The detached completion drops exceptions,
// which is why drain_task catches and logs those of its rounds.
void start_drain(state::AppState& app, const boost::asio::any_io_executor& executor) {
  if (!app.drain_control().request()) return;
  // The pass's uploads in flight share its state: one strand runs them one step at a time.
  boost::asio::co_spawn(boost::asio::make_strand(executor), drain_task(app),
                        boost::asio::detached);
}

// The caller must not hold the session: the rounds lock it, and this would wait on them without
// end. The request comes before the wait, since idle() asked first could answer before the new run
// had been asked for.
awaitable<void> drain_until_idle(state::AppState& app) {
  start_drain(app, co_await boost::asio::this_coro::executor);
  co_await app.drain_control().idle();
}

// Uses the row alone; the file name, the part and the chunk numbers stay unset until
// describe_transfers adds them.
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
  out.node_id = row.node_id;
  return out;
}

// Gives one entry for each row, in the order of the rows, even where the name or the part cannot
// be found.
std::vector<dto::TransferDto> describe_transfers(
    state::Drive& drive, const std::vector<core::transfers::TransferRow>& rows) {
  std::vector<dto::TransferDto> out;
  out.reserve(rows.size());
  // The parts in one statement; a part that cannot be read leaves the rows without.
  std::map<contracts::ids::TransferId, core::transfers::TransferPart> parts;
  if (auto read = core::transfers::active_parts(drive.catalogue, drive.id)) {
    for (const auto& part : *read) parts.emplace(part.id, part);
  }
  // A big file has a transfer per chunk: its name is opened once.
  std::map<contracts::ids::NodeId, std::optional<std::string>> names;
  for (const auto& row : rows) {
    dto::TransferDto transfer = transfer_dto(row);
    if (row.node_id) {
      // With 40 chunk rows of one node, only the first opens the name and the other 39 reuse it. A
      // name that did not open is remembered as nullopt too, so it is not tried again.
      auto [found, added] = names.try_emplace(*row.node_id);
      if (added) found->second = node_name(drive, *row.node_id);
      transfer.file_name = found->second;
    }
    if (const auto part = parts.find(row.id); part != parts.end()) {
      transfer.part = part->second.manifest ? contracts::enums::ObjectType::kManifest
                                            : contracts::enums::ObjectType::kChunk;
      // A manifest carries no chunk numbers, so its index and count stay unset rather than showing
      // as zero.
      if (!part->second.manifest) {
        transfer.chunk_index = part->second.index;
        transfer.chunk_count = part->second.count;
      }
    }
    out.push_back(std::move(transfer));
  }
  return out;
}

// The sink is captured by value, so the callback does not depend on the argument staying alive.
core::transfers::ProgressFn progress_sink(const events::EventSink& events) {
  return [events](const core::transfers::TransferProgress& progress) {
    // Only what the progress record carries is set. Priority, retry count and the rest keep their
    // defaults and say nothing about the stored transfer.
    dto::TransferDto out;
    out.id = progress.id;
    out.direction = progress.direction;
    out.status = progress.status;
    out.bytes_total = progress.bytes_total;
    out.bytes_completed = progress.bytes_completed;
    out.node_id = progress.node_id;
    events.transfer_progress(out);
  };
}

// Each part is read on its own, and a failed read leaves that part at its default, so a zero may
// also mean that the count could not be read.
dto::SyncStatusDto status(state::AppState& app, state::Drive& drive) {
  dto::SyncStatusDto out;
  // Zero stands for no sync yet, and the field then stays unset.
  if (const std::int64_t last = app.last_sync(); last != 0) out.last_sync_at = last;
  if (auto transfers = core::transfers::list_active(drive.catalogue, drive.id)) {
    for (const auto& transfer : *transfers) {
      if (transfer.direction == TransferDirection::kUpload) ++out.pending_uploads;
      if (transfer.direction == TransferDirection::kDownload) ++out.pending_downloads;
    }
  }
  if (auto conflicts = sync::store_rows::list_conflicts(drive.catalogue, drive.id)) {
    for (const auto& conflict : *conflicts) {
      // The list can hold resolved conflicts as well; only those without a resolution time are
      // counted.
      if (!conflict.resolved_at) ++out.conflicts;
    }
  }
  // Every refused entry and every object that failed its integrity check left one event.
  if (auto refused = core::db::count_audit_events(
          drive.catalogue, drive.id,
          contracts::enums::as_str(core::audit::AuditEventType::kSyncIntegrityFailure))) {
    // Counted over the drive's audit events without a time limit, so a later pass without failures
    // does not bring it back to zero.
    out.integrity_failures = static_cast<std::int64_t>(*refused);
  }
  if (auto gaps = sync::journal_gaps::list(drive.catalogue, drive.id)) {
    for (const auto& gap : *gaps) {
      out.journal_gaps.push_back(
          {.device_id = gap.device_id, .missing = gap.missing(), .since = gap.since});
    }
  }
  // The first match wins: disabled, then offline, then syncing or idle. An unreadable drive row
  // counts as disabled. The pending counts are kept in every state, so a disabled drive can still
  // show 2 uploads.
  auto row = core::db::get_drive(drive.catalogue, drive.id);
  if (!row || !*row || !(*row)->sync_enabled) {
    out.state = dto::SyncStatusState::kDisabled;
  } else if (const auto primary = primary_provider_id(app, drive); !primary) {
    // Offline here means that no provider of the drive is loaded; the network is not tried.
    out.state = dto::SyncStatusState::kOffline;
  } else {
    // Judged by the queue and not by a running pass: 2 uploads and 1 download make 3, so syncing;
    // 0 and 0 make idle.
    out.state = out.pending_uploads + out.pending_downloads > 0 ? dto::SyncStatusState::kSyncing
                                                                : dto::SyncStatusState::kIdle;
    // What the next pass will warn of, so that it is shown without waiting for one.
    if (const auto id = ProviderId::parse(*primary)) {
      // Only a stored false warns. An empty verdict does not compare equal to false, so unknown
      // stays silent, as does a failed read.
      if (auto atomic = handlers::providers::create_only_atomic(drive.catalogue, drive.id, *id);
          atomic && *atomic == false) {
        out.warnings.emplace_back(sync::engine::kWarnCreateOnlyNotAtomic);
      }
    }
  }
  return out;
}

// Builds the status from the catalogue on each call, so it needs the drive held and a thread that
// may block.
void emit_status(state::AppState& app, state::Drive& drive) {
  app.events().sync_status(status(app, drive));
}

}  // namespace tamblorix::app::sync_glue
