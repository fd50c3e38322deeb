#pragma once

// What the command families share around the session: the drive checks that answer
// "drive_locked", and running a command's synchronous body under the session.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::commands {

using error::CmdError;
using error::CmdResult;

// What a step needs of the session's drive. Each later need includes the earlier ones.
enum class Need : std::uint8_t {
  kDrive,     // a drive is open (locked or not)
  kUnlocked,  // ... and has its key session
  kIdentity,  // ... and this device's identity, which every journalled change needs
};

// drive_locked without detail unless `drive` meets `need`; no drive never meets one.
[[nodiscard]] CmdResult<void> require(const state::Drive* drive, Need need);

// The folder of an optional id argument: the given one ("node_id:invalid" when it is no UUID),
// or the drive's root folder when the argument is absent or null. An empty text is a bad id like
// any other: only absence means the root. The folder itself is not looked up.
[[nodiscard]] CmdResult<contracts::ids::NodeId> folder_or_root(
    state::Drive& drive, const std::optional<std::string>& text);

// Takes the session by the call's rule, checks `need` and runs `body(drive)` under the held
// lock on the runtime's blocking pool: `body` is synchronous (catalogue, file and key work) and
// returns CmdResult<dispatch::Json>. The worker threads stay free for the other commands and the
// events meanwhile; the lock keeps everyone else off the drive.
template <class Body>
boost::asio::awaitable<CmdResult<dispatch::Json>> with_drive(dispatch::Call& call, Need need,
                                                             Body body) {
  auto taken = co_await call.session();
  auto guard = CO_TRY(std::move(taken));
  CO_TRY(require(guard.drive(), need));
  state::Drive& drive = *guard.drive();
  auto run = [&body, &drive] { return body(drive); };
  co_return co_await base::runtime::run_blocking(run);
}

}  // namespace tamblorix::app::commands
