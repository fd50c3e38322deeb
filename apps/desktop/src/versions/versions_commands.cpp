/*
 * Lists the versions of a node and makes an older version the current one. Each command parses its
 * id before it asks for the session, then does its catalogue work in a body that with_drive runs
 * under the lock. Both shape their answer through the same row conversion, and the append function
 * at the end ties names and arguments to the handlers.
 */
#include "versions/versions_commands.hpp"

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/content.hpp"
#include "tamblorix/app/handlers/nodes.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/node_records.hpp"
#include "toolbox/session.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;

// Copies only what the row itself holds. The device name stays empty because finding it takes the
// drive; versions_list fills it in afterwards, while a restore answers without it.
dto::VersionDto version_dto(const core::db::VersionRow& row) {
  return dto::VersionDto{.id = row.id,
                         .version_number = row.version_number,
                         .size_bytes = row.size_bytes,
                         .created_at = row.created_at,
                         .device_name = std::nullopt,
                         .change_type = row.change_type,
                         .is_current = row.is_current,
                         .comment = std::nullopt};
}

awaitable<CmdResult<Json>> versions_list(Call& call) {
  auto id = CO_TRY(handlers::parse_node(call.args().get<std::string>("nodeId")));
  // Capturing `id` by reference works because this coroutine's frame stays suspended, with `id` in
  // it, until the body has finished.
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    // The node is not looked up: an id without a node simply has no versions.
    const auto rows = TRY(core::db::list_versions_for_node(drive.catalogue, id));
    Json list = Json::array();
    for (const auto& row : rows) {
      auto version = version_dto(row);
      if (row.device_id) {
        version.device_name = handlers::content::device_name(drive, *drive.session, *row.device_id);
      }
      list.push_back(dto::to_json(version));
    }
    return list;
  });
}

CmdResult<Json> restore_version(state::AppState& app, state::Drive& drive,
                                const contracts::ids::VersionId& id) {
  const auto row = TRY(core::db::get_file_version(drive.catalogue, id));
  if (!row) return std::unexpected(CmdError::invalid("version:not_found"));
  // A version marked deleted may already have lost its objects; making it current would point
  // the node at content that cannot be read back.
  if (row->deleted_at) return std::unexpected(CmdError::invalid("version:deleted"));
  TRY(handlers::content::set_current_transaction(drive, row->node_id, id, app.now()));
  // The first row was read before the change, so its is_current may be out of date; the answer is
  // built from a fresh read.
  const auto reloaded = TRY(core::db::get_file_version(drive.catalogue, id));
  if (!reloaded) return std::unexpected(CmdError::internal("version:reload"));
  return dto::to_json(version_dto(*reloaded));
}

awaitable<CmdResult<Json>> versions_restore(Call& call) {
  auto id = CO_TRY(handlers::parse_version(call.args().get<std::string>("versionId")));
  state::AppState& app = call.app();
  co_return co_await with_drive(
      call, Need::kUnlocked, [&](state::Drive& drive) { return restore_version(app, drive, id); });
}

}  // namespace

// The argument names here must match the ones the handlers read from call.args().
void append_version_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back(
      {"versions_list", {{"nodeId", ArgType::kText}}, SessionRule::kActive, versions_list});
  rows.push_back({"versions_restore",
                  {{"versionId", ArgType::kText}},
                  SessionRule::kActive,
                  versions_restore});
}

}  // namespace tamblorix::app::commands
