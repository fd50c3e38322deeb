#include "toolbox/session.hpp"
#include "content/content_commands.hpp"
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/content.hpp"
#include "tamblorix/app/handlers/nodes.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::ids::NodeId;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;

// Longest query, in bytes after trimming, and most nodes one search answers.
constexpr std::size_t kMaxQueryBytes = 255;
constexpr std::int64_t kMaxHits = 200;

// Exact, case-folded name matches through the sealed name tokens.
constexpr std::string_view kSearchSql =
    "SELECT id FROM nodes WHERE drive_id = ?1 AND name_search_token = ?2 AND deleted_at IS NULL "
    "AND trashed_at IS NULL ORDER BY updated_at DESC LIMIT ?3";
// What the empty query answers on an unlocked drive (the interface's Recent, Favourites and
// Offline views): the live nodes, most recently changed first. The root folder is the drive
// itself rather than one of its items, so it is not among them.
constexpr std::string_view kRecentSql =
    "SELECT id FROM nodes WHERE drive_id = ?1 AND parent_id IS NOT NULL AND deleted_at IS NULL "
    "AND trashed_at IS NULL ORDER BY updated_at DESC LIMIT ?2";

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

// The node objects of the ids a search statement returned, in its order. An id that does not
// parse, a row that is gone and a node whose object cannot be built are left out, not replaced.
CmdResult<Json> hits(state::Drive& drive, const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const std::string& text : ids) {
    const auto id = NodeId::parse(text);
    if (!id) continue;
    const auto row = TRY(core::db::get_node(drive.catalogue, *id));
    if (!row) continue;
    // Building the error has logged the failure; the node is only left out.
    if (auto node = handlers::nodes::dto_from_row(drive.catalogue, *drive.session, *row)) {
      list.push_back(dto::to_json(*node));
    }
  }
  return list;
}

// Runs a search statement through the statement cache; its failures are internal, without the
// database's own error.
template <class... P>
CmdResult<Json> run_search(state::Drive& drive, std::string_view sql, const P&... params) {
  if (!drive.catalogue.prepare(sql)) return std::unexpected(CmdError::internal("search:prepare"));
  auto ids = drive.catalogue.query_all(sql, core::db::column<std::string>(0), params...);
  if (!ids) return std::unexpected(CmdError::internal("search:query"));
  return hits(drive, *ids);
}

awaitable<CmdResult<Json>> search_query(Call& call) {
  const std::string_view query =
      handlers::content::trim_white_space(call.args().get<std::string>("query"));
  if (query.empty()) {
    // Without an unlocked drive there is nothing to show, and nothing to refuse.
    auto taken = co_await call.session();
    auto guard = CO_TRY(std::move(taken));
    state::Drive* drive = guard.drive();
    if (drive == nullptr || !drive->unlocked()) co_return Json::array();
    auto recent = [drive] { return run_search(*drive, kRecentSql, drive->id, kMaxHits); };
    co_return co_await base::runtime::run_blocking(recent);
  }
  if (query.size() > kMaxQueryBytes) {
    co_return std::unexpected(CmdError::invalid("search:query_too_long"));
  }
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    const auto token = TRY(core::nodes::search_token(drive.session->keyring(), query));
    return run_search(drive, kSearchSql, drive.id, token, kMaxHits);
  });
}

}  // namespace

void append_version_search_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back(
      {"versions_list", {{"nodeId", ArgType::kText}}, SessionRule::kActive, versions_list});
  rows.push_back({"versions_restore",
                  {{"versionId", ArgType::kText}},
                  SessionRule::kActive,
                  versions_restore});
  rows.push_back({"search_query", {{"query", ArgType::kText}}, SessionRule::kActive, search_query});
}

}  // namespace tamblorix::app::commands
