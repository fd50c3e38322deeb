/*
 * Implements the commands that create, unlock, lock and describe the drive, and the two that
 * change or rate a passphrase. Create, unlock and change check their arguments before touching the
 * session, then run the slow work on the session slot through `run_blocking` while a guard is
 * held. The guard is released before the outcome is acted on: a created or unlocked drive has its
 * providers installed, and `status_now` takes the session again to build the reply.
 */
#include <boost/asio/this_coro.hpp>

#include "tamblorix/app/commands/drive.hpp"
#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/paths.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using error::CmdError;
using error::CmdResult;
namespace drive = handlers::drive;

awaitable<drive::ProviderContext> provider_context(state::AppState& app) {
  // Awaited apart: g++ 12 mishandles co_await inside a braced initializer.
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  co_return drive::ProviderContext{app.credentials(), app.localhost_http(), std::move(executor)};
}

// What every successful create or unlock does once the session is released.
void install(state::AppState& app, state::ProviderMap providers, std::int64_t lock_timeout) {
  // Replaces the whole map, so providers loaded earlier do not stay beside the new ones.
  app.with_providers([&](state::ProviderMap& loaded) { loaded = std::move(providers); });
  app.set_lock_timeout(lock_timeout);
  app.record_activity();
  app.events().lock_state(true);
}

// Takes the session lock itself, so the caller must have released its own guard first.
awaitable<CmdResult<Json>> status_now(state::AppState& app, bool with_sync_status) {
  auto guard = co_await app.lock_session();
  auto status = dto::to_json(drive::status_of(app, guard.drive()));
  if (with_sync_status && guard.drive() != nullptr) sync_glue::emit_status(app, *guard.drive());
  co_return status;
}

awaitable<CmdResult<Json>> drive_status(Call& call) {
  auto taken = co_await call.session();
  auto guard = CO_TRY(std::move(taken));
  state::Drive* drive = guard.drive();
  // Runs off the coroutine because `status_of` reads the catalogue. The guard lives in this frame
  // until the result is back, which keeps `drive` valid meanwhile; a null `drive` gives the status
  // of no drive.
  auto status = [&app = call.app(), drive] { return dto::to_json(drive::status_of(app, drive)); };
  co_return co_await base::runtime::run_blocking(status);
}

// Works in separate locked stretches: a first look for an existing drive, the creation, and the
// status. Because the lock is free between the first two, `create_drive_blocking` repeats the look
// under the second lock. The first refuses early, before any provider context is made.
awaitable<CmdResult<Json>> drive_create(Call& call, const drive::CreateProbe& probe) {
  const auto& passphrase = call.args().get<base::SecretBytes>("passphrase");
  CO_TRY(handlers::check_passphrase(credentials::text_of(passphrase)));
  const auto name = call.args().get_optional<std::string>("displayName");
  if (name) {
    CO_TRY(core::nodes::validate_name(*name));
  }
  state::AppState& app = call.app();
  {
    auto taken = co_await handlers::acquire(app);
    auto guard = CO_TRY(std::move(taken));
    // A drive in the slot and a drive folder on disk both count, since a drive can exist without
    // having been opened.
    if (guard.drive() != nullptr)
      co_return std::unexpected(CmdError::invalid("drive:already_exists"));
    auto drives = CO_TRY(core::paths::DrivePaths(app.paths()).discover_drives());
    if (!drives.empty()) co_return std::unexpected(CmdError::invalid("drive:already_exists"));
  }
  auto context = co_await provider_context(app);
  // The creation consumes its passphrase, so it gets a copy; the original belongs to the call's
  // arguments and is const.
  drive::CreateRequest request{app.paths(), drive::secret_of(passphrase), name,
                               app.kdf(),   std::move(context),           probe};
  // Made inside the block: building an error logs it, so there is no placeholder error.
  std::optional<CmdResult<drive::Created>> created;
  {
    auto guard = co_await app.lock_session();
    // Capturing `request` by reference works because this frame waits for the blocking step before
    // it goes on.
    created = co_await state::run_blocking(guard, [&request](state::SessionSlot& slot) {
      return drive::create_drive_blocking(slot, std::move(request));
    });
  }
  // An error leaves here, after the guard's block has closed and before anything is installed.
  auto made = CO_TRY(std::move(*created));
  install(app, std::move(made.providers), made.lock_timeout);
  co_return co_await status_now(app, false);
}

awaitable<CmdResult<Json>> drive_unlock(Call& call) {
  const auto& passphrase = call.args().get<base::SecretBytes>("passphrase");
  CO_TRY(handlers::check_passphrase(credentials::text_of(passphrase)));
  state::AppState& app = call.app();
  // Made before the session is taken, so that the lock is not held for it.
  auto context = co_await provider_context(app);
  std::optional<CmdResult<drive::Unlocked>> unlocked;
  {
    // Quietly checks auto-lock first, so that an idle drive past its timeout is locked rather
    // than kept open by this call whatever its passphrase.
    auto taken = co_await handlers::acquire_quiet(app);
    auto guard = CO_TRY(std::move(taken));
    unlocked = co_await state::run_blocking(guard, [&app, &passphrase,
                                                    &context](state::SessionSlot& slot) {
      return drive::unlock_drive_blocking(slot, app.paths(), drive::secret_of(passphrase), context);
    });
  }
  auto opened = CO_TRY(std::move(*unlocked));
  install(app, std::move(opened.providers), opened.lock_timeout);
  // Unlike a creation, an unlock also emits the sync status, as `true` asks.
  co_return co_await status_now(app, true);
}

awaitable<CmdResult<Json>> drive_lock(Call& call) {
  auto taken = co_await call.session();
  auto guard = CO_TRY(std::move(taken));
  // The guard is held until the coroutine returns, so the drive is locked while no one else has
  // the session.
  CO_TRY(call.app().lock_drive(guard.drive()));
  co_return Json(nullptr);
}

awaitable<CmdResult<Json>> drive_change_passphrase(Call& call) {
  const auto& current = call.args().get<base::SecretBytes>("currentPassphrase");
  const auto& replacement = call.args().get<base::SecretBytes>("newPassphrase");
  // Walks pointers, so that neither secret is copied for the check.
  for (const base::SecretBytes* secret : {&current, &replacement}) {
    CO_TRY(handlers::check_passphrase(credentials::text_of(*secret)));
  }
  // Compared before the session is taken, so an unchanged passphrase is refused even when the
  // drive is locked.
  if (current == replacement) {
    co_return std::unexpected(CmdError::invalid("passphrase:unchanged"));
  }
  state::AppState& app = call.app();
  std::optional<CmdResult<void>> changed;
  {
    auto taken = co_await handlers::acquire_quiet(app);
    auto guard = CO_TRY(std::move(taken));
    // The blocking step refuses a missing or locked drive itself, and gets its own copies of both
    // secrets to consume.
    changed = co_await state::run_blocking(
        guard, [&app, &current, &replacement](state::SessionSlot& slot) {
          return drive::change_passphrase_blocking(slot, drive::secret_of(current),
                                                   drive::secret_of(replacement), app.kdf());
        });
  }
  CO_TRY(std::move(*changed));
  // Reached only after success, so a wrong current passphrase does not renew the activity clock
  // here.
  app.record_activity();
  co_return Json(nullptr);
}

// Needs neither a drive nor a session, which is why its row says kNone. A text over the size limit
// is refused rather than rated.
awaitable<CmdResult<Json>> passphrase_strength(Call& call) {
  auto rated = CO_TRY(drive::passphrase_strength(
      credentials::text_of(call.args().get<base::SecretBytes>("passphrase"))));
  co_return dto::to_json(rated);
}

}  // namespace

// Each key and type declared here must match what the handler reads from `call.args()`: a read
// with another type throws in `Args::fault`. The third value, as in displayName, marks an argument
// optional.
void append_drive_commands(std::vector<dispatch::CommandSpec>& rows, drive::CreateProbe probe) {
  rows.push_back({"drive_status", {}, SessionRule::kQuiet, drive_status});
  // The row's lambda owns `probe` and `drive_create` only refers to it; the running task's share
  // of the row keeps it alive across suspensions.
  rows.push_back({"drive_create",
                  {{"passphrase", ArgType::kSecret}, {"displayName", ArgType::kText, true}},
                  SessionRule::kStepwise,
                  [probe = std::move(probe)](Call& call) { return drive_create(call, probe); }});
  rows.push_back(
      {"drive_unlock", {{"passphrase", ArgType::kSecret}}, SessionRule::kStepwise, drive_unlock});
  rows.push_back({"drive_lock", {}, SessionRule::kActive, drive_lock});
  rows.push_back({"drive_change_passphrase",
                  {{"currentPassphrase", ArgType::kSecret}, {"newPassphrase", ArgType::kSecret}},
                  SessionRule::kStepwise,
                  drive_change_passphrase});
  rows.push_back({"passphrase_strength",
                  {{"passphrase", ArgType::kSecret}},
                  SessionRule::kNone,
                  passphrase_strength});
}

}  // namespace tamblorix::app::commands
