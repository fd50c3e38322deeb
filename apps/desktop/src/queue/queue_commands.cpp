#include "queue/queue_commands.hpp"

#include <boost/asio/this_coro.hpp>

#include "toolbox/session.hpp"
#include "tamblorix/app/handlers.hpp"
#include "queue/queue_checks.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::handlers::queue {

error::CmdResult<contracts::enums::ResolutionType> parse_resolution(std::string_view text) {
  using contracts::enums::ResolutionType;
  if (text == "kept_local") return ResolutionType::kKeptLocal;
  if (text == "kept_remote") return ResolutionType::kKeptRemote;
  if (text == "kept_both") return ResolutionType::kKeptBoth;
  return std::unexpected(error::CmdError::invalid("resolution:unsupported"));
}

}  // namespace tamblorix::app::handlers::queue

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::ids::TransferId;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using error::CmdError;
using error::CmdResult;
namespace transfers = core::transfers;

inline constexpr std::string_view kUnreadableName = "(unreadable name)";

// The open transfers with their progress as the running pass last recorded it (the pass leaves
// the session between its steps, so a listing taken while it uploads sees its transfers
// running), each named by its file and part.
awaitable<CmdResult<Json>> transfers_list(Call& call) {
  auto taken = co_await call.unlocked_session();
  auto guard = CO_TRY(std::move(taken));
  state::Drive& drive = *guard.drive();
  auto list = [&drive]() -> CmdResult<Json> {
    auto rows = TRY(transfers::list_active(drive.catalogue, drive.id));
    Json out = Json::array();
    for (const auto& transfer : sync_glue::describe_transfers(drive, rows)) {
      out.push_back(dto::to_json(transfer));
    }
    return out;
  };
  co_return co_await base::runtime::run_blocking(list);
}

// One change of one transfer. `request` leaves the pause or cancel request in the application's
// control registry before the session is waited for: a sync run holds the session for its whole
// pass, and a running upload learns of the request only through the registry, so a request left
// after the wait would reach the upload only once it had ended (or, on a server that stopped
// answering, once the stall limit had run out and the transfer counted a failure). `change` then
// writes the catalogue row under the session.
template <class Request, class Change>
awaitable<CmdResult<Json>> change_transfer(Call& call, Request request, Change change) {
  auto id = CO_TRY(handlers::parse_transfer(call.args().get<std::string>("id")));
  state::AppState& app = call.app();
  transfers::ControlRegistry controls = app.transfer_controls();
  request(controls, id);
  auto taken = co_await call.unlocked_session();
  auto guard = CO_TRY(std::move(taken));
  core::db::Db& db = guard.drive()->catalogue;
  const std::int64_t now = app.now();
  auto write = [&] { return change(controls, db, id, now); };
  auto changed = co_await base::runtime::run_blocking(write);
  CO_TRY(std::move(changed));
  co_return Json(nullptr);
}

awaitable<CmdResult<Json>> transfers_pause(Call& call) {
  return change_transfer(
      call,
      [](transfers::ControlRegistry& controls, const TransferId& id) {
        controls.request_pause(id);
      },
      [](transfers::ControlRegistry&, core::db::Db& db, const TransferId& id, std::int64_t) {
        return transfers::tx_pause(db, id);
      });
}

awaitable<CmdResult<Json>> transfers_resume(Call& call) {
  auto resumed = co_await change_transfer(
      call, [](transfers::ControlRegistry&, const TransferId&) {},
      [](transfers::ControlRegistry& controls, core::db::Db& db, const TransferId& id,
         std::int64_t) -> core::db::Result<void> {
        // A pause request the pass has not seen yet would pause the transfer again at its next
        // pick; the user's resume outdates it.
        controls.clear_pause(id);
        TRY(transfers::tx_resume(db, id));
        // The interface's Retry of a failed transfer arrives here too: it is queued again with
        // its attempts counted afresh. A transfer in any other status is left to tx_resume
        // alone.
        return transfers::tx_retry_failed(db, id);
      });
  // A resumed upload goes on at once when transfers have run since the drive was unlocked
  // (a sync pass has succeeded); otherwise it waits for the next pass like any other.
  if (resumed && call.app().last_sync() != 0) {
    sync_glue::start_drain(call.app(), co_await boost::asio::this_coro::executor);
  }
  co_return resumed;
}

awaitable<CmdResult<Json>> transfers_cancel(Call& call) {
  return change_transfer(
      call,
      [](transfers::ControlRegistry& controls, const TransferId& id) {
        controls.request_cancel(id);
      },
      [](transfers::ControlRegistry&, core::db::Db& db, const TransferId& id, std::int64_t now) {
        return transfers::tx_cancel(db, id, now);
      });
}

awaitable<CmdResult<Json>> conflicts_list(Call& call) {
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    auto conflicts = TRY(sync::store_rows::list_conflicts(drive.catalogue, drive.id));
    Json out = Json::array();
    for (const auto& row : conflicts) {
      auto node = TRY(core::db::get_node(drive.catalogue, row.node_id));
      dto::ConflictDto conflict;
      conflict.id = row.id;
      conflict.node_id = row.node_id;
      conflict.node_name = kUnreadableName;
      if (node) {
        if (auto name = core::nodes::node_name(*drive.session, *node)) {
          conflict.node_name = std::move(*name);
        }
      }
      conflict.conflict_type = row.conflict_type;
      conflict.detected_at = row.detected_at;
      conflict.local_version_id = row.local_version_id;
      conflict.remote_version_id = row.remote_version_id;
      conflict.resolved_at = row.resolved_at;
      conflict.resolution_type = row.resolution_type;
      out.push_back(dto::to_json(conflict));
    }
    return out;
  });
}

awaitable<CmdResult<Json>> conflicts_resolve(Call& call) {
  auto id = CO_TRY(handlers::parse_conflict(call.args().get<std::string>("conflictId")));
  auto resolution =
      CO_TRY(handlers::queue::parse_resolution(call.args().get<std::string>("resolution")));
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    TRY(sync::store_rows::resolve_conflict(drive.catalogue, id, resolution, app.now()));
    sync_glue::emit_status(app, drive);
    return Json(nullptr);
  });
}

}  // namespace

void append_transfer_commands(std::vector<dispatch::CommandSpec>& rows) {
  // The window polls the list every two seconds: the quiet session keeps an unattended window
  // from holding the drive unlocked for ever.
  rows.push_back({"transfers_list", {}, SessionRule::kQuiet, transfers_list});
  rows.push_back(
      {"transfers_pause", {{"id", ArgType::kText}}, SessionRule::kActive, transfers_pause});
  rows.push_back(
      {"transfers_resume", {{"id", ArgType::kText}}, SessionRule::kActive, transfers_resume});
  rows.push_back(
      {"transfers_cancel", {{"id", ArgType::kText}}, SessionRule::kActive, transfers_cancel});
}

void append_conflict_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"conflicts_list", {}, SessionRule::kActive, conflicts_list});
  rows.push_back({"conflicts_resolve",
                  {{"conflictId", ArgType::kText}, {"resolution", ArgType::kText}},
                  SessionRule::kActive,
                  conflicts_resolve});
}

}  // namespace tamblorix::app::commands
