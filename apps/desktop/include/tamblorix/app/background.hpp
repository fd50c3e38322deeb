#pragma once

// The background loop: the one long-running task of the application. At start it opens the
// drive found on disk, locked, so that the interface can unlock it; then, every tick, it locks
// the drive once it has been idle for its lock timeout, and every sixth tick it syncs the
// unlocked drive. It never ends by itself.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "tamblorix/app/state.hpp"

namespace tamblorix::app::background {

// The pause between the end of one tick and the start of the next.
inline constexpr std::chrono::seconds kTickPeriod{5};
// A sync run follows every this many ticks.
inline constexpr std::uint64_t kSyncEveryTicks = 6;

// Opens the drive with the smallest id under the data folder, locked, sets the lock timeout from
// its row (900 when the row cannot be read) and puts it into the session slot, but only while
// the slot is empty: a drive that a command has opened meanwhile stays, and the one opened here
// is closed again. Failures are logged ("drive discovery failed") and leave the slot as it was.
[[nodiscard]] boost::asio::awaitable<void> open_first_drive(state::AppState& app);

// One tick's work: auto-lock of the drive in the slot, without recording activity. A failure is
// logged ("auto-lock failed") and otherwise ignored.
[[nodiscard]] boost::asio::awaitable<void> tick(state::AppState& app);

// The background sync run: only when the slot holds an unlocked drive whose row reads with
// syncing on and which has a primary provider, one sync pass (sync_glue::pass_task); then the
// last sync time is set, the transfer drain started (sync_glue::start_drain, which runs on its
// own) and "sync://status" sent. A failed run is logged ("background sync pass failed") and does
// none of these. Answers whether a run succeeded.
[[nodiscard]] boost::asio::awaitable<bool> sync_step(state::AppState& app);

// open_first_drive, then tick every `period` forever, with sync_step after every
// kSyncEveryTicks-th tick. REQUIRES: `app` outlives the loop (it lives as long as the process).
[[nodiscard]] boost::asio::awaitable<void> background_loop(
    state::AppState& app, std::chrono::steady_clock::duration period = kTickPeriod);

}  // namespace tamblorix::app::background
