#include "sync/sync_commands.hpp"

#include <spdlog/spdlog.h>

#include "sync/devices.hpp"
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "toolbox/session.hpp"

namespace tamblorix::app::commands {

dto::DeviceDto device_dto(const core::lifecycle::DriveSession& session,
                          const sync::store_rows::DeviceRow& row) {
  dto::DeviceDto out;
  out.id = row.id;
  out.display_name = "Unnamed device";
  if (row.display_name_encrypted) {
    if (auto name = sync::identity::DeviceIdentity::open_device_name(session, row.id,
                                                                     *row.display_name_encrypted)) {
      out.display_name = std::move(*name);
    }
  }
  out.platform = row.platform;
  out.trust_state = row.trust_state;
  out.is_self = row.is_self;
  out.approved_at = row.approved_at;
  out.last_seen_at = row.last_seen_at;
  out.fingerprint = pairing::fingerprint(row.public_signing_key, row.public_exchange_key);
  return out;
}

namespace {

using boost::asio::awaitable;
using contracts::enums::TrustState;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using error::CmdError;
using error::CmdResult;
namespace store_rows = sync::store_rows;

// Three holds of the session: to check the drive and gather the context, around the blocking
// pass (the drive leaves the session meanwhile), and for the status that follows. Between the
// last two the transfers that the pass leaves queued are drained, without the session: the
// command answers once they are done (or stopped by a lock), while other commands go on.
awaitable<CmdResult<Json>> sync_now(Call& call) {
  state::AppState& app = call.app();
  std::optional<sync_glue::SyncContext> context;
  {
    auto taken = co_await handlers::acquire(app);
    auto guard = CO_TRY(std::move(taken));
    state::Drive* drive = guard.drive();
    if (drive == nullptr || !drive->unlocked() || !drive->identity) {
      co_return std::unexpected(CmdError::drive_locked());
    }
    context = sync_glue::build_context(app, *drive);
  }
  if (!context) co_return dto::to_json(dto::SyncReportDto{});

  // Empty until the pass answers: an error made only to fill it would be logged as a failure.
  std::optional<CmdResult<dto::SyncReportDto>> report;
  {
    auto guard = co_await app.lock_session();
    auto task = [&app, &context](state::SessionSlot& slot) {
      return sync_glue::pass_task(app, slot, *context);
    };
    report.emplace(co_await state::run_blocking(guard, task));
  }
  const dto::SyncReportDto done = CO_TRY(std::move(*report));

  app.set_last_sync(app.now());
  co_await sync_glue::drain_until_idle(app);
  auto taken = co_await handlers::acquire(app);
  auto guard = CO_TRY(std::move(taken));
  if (state::Drive* drive = guard.drive()) sync_glue::emit_status(app, *drive);
  co_return dto::to_json(done);
}

awaitable<CmdResult<Json>> sync_status(Call& call) {
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kUnlocked,
                                [&app](state::Drive& drive) -> CmdResult<Json> {
                                  return dto::to_json(sync_glue::status(app, drive));
                                });
}

awaitable<CmdResult<Json>> devices_list(Call& call) {
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    auto devices = TRY(store_rows::list_devices(drive.catalogue, drive.id));
    Json out = Json::array();
    for (const auto& row : devices) out.push_back(dto::to_json(device_dto(*drive.session, row)));
    return out;
  });
}

// The device's trust and the revocation record, together or not at all: a revoked trust state
// without its record (or the reverse) would let the device's entries still be applied.
sync::error::Result<void> revoke_transaction(core::db::Db& db, const contracts::ids::DriveId& drive,
                                             const contracts::ids::DeviceId& device,
                                             std::int64_t now) {
  auto tx = core::db::Transaction::begin(db);
  if (!tx) return std::unexpected(sync::error::SyncError::from_db(tx.error()));
  if (auto set = store_rows::set_device_trust(db, device, TrustState::kRevoked, now); !set) {
    return set;
  }
  if (auto recorded = store_rows::record_device_revocation(db, drive, device, now); !recorded) {
    return recorded;
  }
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(sync::error::SyncError::from_db(committed.error()));
  }
  return {};
}

awaitable<CmdResult<Json>> devices_revoke(Call& call) {
  auto device = CO_TRY(handlers::parse_device(call.args().get<std::string>("id")));
  auto taken = co_await call.unlocked_session();
  auto guard = CO_TRY(std::move(taken));
  state::AppState& app = call.app();
  state::Drive& drive = *guard.drive();
  // Without this device's identity the revocation could not be journalled for the other
  // devices: refuse before anything is written.
  if (!drive.identity) co_return std::unexpected(CmdError::drive_locked());
  auto revoke = [&]() -> CmdResult<void> {
    auto row = TRY(store_rows::device_by_id(drive.catalogue, device));
    if (!row || (row)->drive_id != drive.id) {
      return std::unexpected(CmdError::invalid("device:not_found"));
    }
    if ((row)->is_self) return std::unexpected(CmdError::invalid("device:cannot_revoke_self"));
    TRY(revoke_transaction(drive.catalogue, drive.id, device, app.now()));
    TRY(sync::engine::journal_local(drive.catalogue, *drive.session, *drive.identity,
                                    sync::engine::LocalChange::device_revoked(device)));
    return {};
  };
  auto revoked = co_await base::runtime::run_blocking(revoke);
  CO_TRY(std::move(revoked));
  provider_api::ProviderHandle primary = sync_glue::primary_provider(app, drive);
  guard.release();

  if (primary) {
    // The revoked device must not fetch keys that were published for it; a transport that was
    // never published, or already taken away, is fine.
    auto deleted = co_await primary->delete_object(core::keys::pairing(device.to_string()));
    if (!deleted && deleted.error().kind() != provider_api::ProviderErrorKind::kObjectNotFound) {
      spdlog::warn("pairing transport delete on revoke failed code={}",
                   error::provider_to_drive(deleted.error()).code());
    }
  }
  co_return Json(nullptr);
}

}  // namespace

void append_sync_status_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"sync_now", {}, SessionRule::kStepwise, sync_now});
  rows.push_back({"sync_status", {}, SessionRule::kQuiet, sync_status});
}

void append_device_list_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"devices_list", {}, SessionRule::kActive, devices_list});
}

void append_device_revoke_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back(
      {"devices_revoke", {{"id", ArgType::kText}}, SessionRule::kActive, devices_revoke});
}

}  // namespace tamblorix::app::commands
