#include "tamblorix/app/background.hpp"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <utility>

#include "tamblorix/app/handlers/drive.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/paths.hpp"

namespace tamblorix::app::background {
namespace {

struct Opened {
  state::Drive drive;
  std::int64_t lock_timeout = state::kDefaultLockTimeoutSeconds;
};

// File and catalogue work of the start, run on the blocking pool. Nothing when there is no drive
// or it cannot be opened (logged).
std::optional<Opened> open_on_disk(const std::filesystem::path& folder) {
  // A creation killed after its drive took its place leaves an empty staging folder that no later
  // creation would come to remove: the drive is there, so every create is refused.
  handlers::drive::remove_staging_folders(folder);
  auto ids = core::paths::DrivePaths(folder).discover_drives();
  if (!ids) {
    spdlog::error("drive discovery failed code={}", ids.error().code());
    return std::nullopt;
  }
  if (ids->empty()) return std::nullopt;
  auto drive = state::Drive::open(folder, ids->front());
  if (!drive) {
    spdlog::error("drive discovery failed code={}", drive.error().code());
    return std::nullopt;
  }
  Opened opened{std::move(*drive)};
  auto row = core::db::get_drive(opened.drive.catalogue, opened.drive.id);
  if (row && *row) opened.lock_timeout = (*row)->lock_timeout_seconds;
  return opened;
}

}  // namespace

boost::asio::awaitable<void> open_first_drive(state::AppState& app) {
  // g++ 12 destroys a lambda's non-trivial captures twice when the lambda is made inside a
  // co_await expression: the work is built as named values first.
  const std::filesystem::path folder = app.paths();
  auto open = [&folder] { return open_on_disk(folder); };
  auto opened = co_await base::runtime::run_blocking(open);
  if (!opened) co_return;
  auto guard = co_await app.lock_session();
  if (guard.slot()) {
    // A command opened or created a drive while this one was being opened: that drive is the
    // user's current one and keeps its place.
    guard.release();
    auto close = [&opened] { opened.reset(); };
    co_await base::runtime::run_blocking(close);
    co_return;
  }
  app.set_lock_timeout(opened->lock_timeout);
  guard.slot() = std::move(opened->drive);
}

boost::asio::awaitable<void> tick(state::AppState& app) {
  auto guard = co_await app.lock_session();
  if (state::Drive* drive = guard.drive()) {
    if (auto locked = app.enforce_auto_lock(*drive); !locked) {
      spdlog::warn("auto-lock failed code={}", locked.error().code());
    }
  }
}

boost::asio::awaitable<bool> sync_step(state::AppState& app) {
  std::optional<sync_glue::SyncContext> context;
  {
    auto guard = co_await app.lock_session();
    state::Drive* drive = guard.drive();
    if (drive != nullptr && drive->unlocked()) {
      auto row = core::db::get_drive(drive->catalogue, drive->id);
      if (row && *row && (*row)->sync_enabled) context = sync_glue::build_context(app, *drive);
    }
  }
  if (!context) co_return false;

  // Empty until the pass answers: an error made only to fill it would be logged as a failure.
  std::optional<error::CmdResult<dto::SyncReportDto>> report;
  {
    auto guard = co_await app.lock_session();
    auto task = [&app, &context](state::SessionSlot& slot) {
      return sync_glue::pass_task(app, slot, *context);
    };
    report = co_await state::run_blocking(guard, task);
  }
  if (!*report) {
    spdlog::warn("background sync pass failed code={}", report->error().code());
    co_return false;
  }
  if ((*report)->integrity_failures != 0) {
    spdlog::error("sync rejected entries as tampered failures={}", (*report)->integrity_failures);
  }
  app.set_last_sync(app.now());
  // The transfers run beside the ticks, not inside this step: auto-lock keeps its beat however
  // long the uploads take.
  sync_glue::start_drain(app, co_await boost::asio::this_coro::executor);
  auto guard = co_await app.lock_session();
  if (state::Drive* drive = guard.drive()) {
    auto send = [&] { sync_glue::emit_status(app, *drive); };
    co_await base::runtime::run_blocking(send);
  }
  co_return true;
}

boost::asio::awaitable<void> background_loop(state::AppState& app,
                                             std::chrono::steady_clock::duration period) {
  co_await open_first_drive(app);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::uint64_t ticks = 0;
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++ticks;
    co_await tick(app);
    // The step is awaited before the next sleep: a long pass delays the ticks after it and
    // never overlaps the next one.
    if (ticks % kSyncEveryTicks == 0) (void)co_await sync_step(app);
  }
}

}  // namespace tamblorix::app::background
