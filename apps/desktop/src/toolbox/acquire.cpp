/*
 * Takes the session lock for a command and applies the auto-lock rule before handing the guard
 * over. Both entry points forward to one coroutine and differ only in whether the call counts as
 * activity.
 */
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::handlers {
namespace {

boost::asio::awaitable<CmdResult<state::SessionGuard>> take(state::AppState& app,
                                                            bool record_activity) {
  state::SessionGuard guard = co_await app.lock_session();
  if (state::Drive* drive = guard.drive()) {
    // Returning drops the guard, which releases the lock.
    CO_TRY(app.enforce_auto_lock(*drive));
  }
  // Comes after the auto-lock check, so a call refused there leaves no activity behind.
  if (record_activity) app.record_activity();
  co_return std::move(guard);
}

}  // namespace

boost::asio::awaitable<CmdResult<state::SessionGuard>> acquire(state::AppState& app) {
  return take(app, true);
}

boost::asio::awaitable<CmdResult<state::SessionGuard>> acquire_quiet(state::AppState& app) {
  return take(app, false);
}

}  // namespace tamblorix::app::handlers
