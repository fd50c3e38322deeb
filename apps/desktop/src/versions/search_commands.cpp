#include "versions/search_commands.hpp"

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/content.hpp"
#include "tamblorix/app/handlers/nodes.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/node_search.hpp"
#include "tamblorix/core/nodes.hpp"
#include "toolbox/session.hpp"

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

// The node objects of the ids a search found, in its order. A row that is gone and a node whose
// object cannot be built are left out, not replaced.
CmdResult<Json> hits(state::Drive& drive, const std::vector<NodeId>& ids) {
  Json list = Json::array();
  for (const NodeId& id : ids) {
    const auto row = TRY(core::db::get_node(drive.catalogue, id));
    if (!row) continue;
    // Building the error has logged the failure; the node is only left out.
    if (auto node = handlers::nodes::dto_from_row(drive.catalogue, *drive.session, *row)) {
      list.push_back(dto::to_json(*node));
    }
  }
  return list;
}

awaitable<CmdResult<Json>> search_query(Call& call) {
  const std::string_view query =
      handlers::content::trim_white_space(call.args().get<std::string>("query"));
  if (query.empty()) {
    // Without an unlocked drive there is nothing to show, and nothing to refuse. What the empty
    // query answers on an unlocked drive (the interface's Recent, Favourites and Offline views):
    // the live items, most recently changed first.
    auto taken = co_await call.session();
    auto guard = CO_TRY(std::move(taken));
    state::Drive* drive = guard.drive();
    if (drive == nullptr || !drive->unlocked()) co_return Json::array();
    auto recent = [drive]() -> CmdResult<Json> {
      return hits(*drive, TRY(core::db::recent_nodes(drive->catalogue, drive->id, kMaxHits)));
    };
    co_return co_await base::runtime::run_blocking(recent);
  }
  if (query.size() > kMaxQueryBytes) {
    co_return std::unexpected(CmdError::invalid("search:query_too_long"));
  }
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    // Exact, case-folded name matches through the sealed name tokens.
    const auto token = TRY(core::nodes::search_token(drive.session->keyring(), query));
    return hits(drive,
                TRY(core::db::find_nodes_by_token(drive.catalogue, drive.id, token, kMaxHits)));
  });
}

}  // namespace

void append_search_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"search_query", {{"query", ArgType::kText}}, SessionRule::kActive, search_query});
}

}  // namespace tamblorix::app::commands
