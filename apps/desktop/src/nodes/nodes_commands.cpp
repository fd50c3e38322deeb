/*
 * Answers the interface's folder-tree calls against the drive's catalogue and registers them with
 * the dispatcher. A handler checks what it can of its arguments first, then does its work in a
 * lambda that with_drive runs under the stated Need. Inside those lambdas TRY returns an error
 * from the lambda, while CO_TRY ends the coroutine itself before the session is taken. Creating,
 * renaming and the selection commands hand the core a journal hook; single-node changes answer
 * with the node read back afterwards. Selection commands share for_each_selected and answer null.
 */
#include "nodes/nodes_commands.hpp"

#include <algorithm>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/nodes.hpp"
#include "tamblorix/app/json_text.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/nodes.hpp"
#include "toolbox/session.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::ids::NodeId;
using dispatch::ArgSpec;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using Kind = sync::engine::LocalChange::Kind;

awaitable<CmdResult<Json>> nodes_list(Call& call) {
  const auto parent = call.args().get_optional<std::string>("parentId");
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    // A missing parentId is passed on as an empty optional, and folder_or_root settles which
    // folder is meant.
    const NodeId folder = TRY(folder_or_root(drive, parent));
    auto listing = TRY(core::nodes::list_children(drive.catalogue, *drive.session, folder));
    dto::NodeListDto result;
    result.entries.reserve(listing.entries.size());
    for (auto& entry : listing.entries) {
      result.entries.push_back(handlers::listed_node_dto(std::move(entry)));
    }
    // Entries that cannot be decrypted do not fail the listing; only their number is reported
    // beside the readable ones.
    result.undecryptable = listing.undecryptable.size();
    // The listing is written straight to compact text and wrapped, instead of being built up as a
    // Json tree as the other handlers do.
    return json_text::prewritten(dto::compact_text(result));
  });
}

awaitable<CmdResult<Json>> nodes_create_folder(Call& call) {
  const auto& name = call.args().get<std::string>("name");
  // The name is checked before with_drive, so a bad one is refused without taking the session.
  CO_TRY(core::nodes::validate_name(name));
  const auto parent_text = call.args().get_optional<std::string>("parentId");
  co_return co_await with_drive(call, Need::kDrive, [&](state::Drive& drive) -> CmdResult<Json> {
    const NodeId parent = TRY(folder_or_root(drive, parent_text));
    // Entry needs only kDrive and the identity is asked for here, after the parent is resolved, so
    // a bad parent is reported ahead of a missing identity. It must still come before
    // journal_hook, which returns an empty hook when there is no identity, and the folder would
    // then be created without a journal entry.
    TRY(require(&drive, Need::kIdentity));
    const NodeId created =
        TRY(core::nodes::create_folder(drive.catalogue, *drive.session, parent, name,
                                       handlers::nodes::journal_hook(drive, Kind::kNodeCreated)));
    // The answer is built from the stored row, not from the arguments, so it shows the state the
    // catalogue now holds.
    return dto::to_json(TRY(handlers::nodes::reload_dto(drive, created)));
  });
}

awaitable<CmdResult<Json>> nodes_rename(Call& call) {
  auto id = CO_TRY(handlers::parse_node(call.args().get<std::string>("nodeId")));
  const auto& name = call.args().get<std::string>("name");
  CO_TRY(core::nodes::validate_name(name));
  // kIdentity is required on entry, so the hook below is a real one and the rename cannot go
  // through unjournalled.
  co_return co_await with_drive(call, Need::kIdentity, [&](state::Drive& drive) -> CmdResult<Json> {
    TRY(core::nodes::rename(drive.catalogue, *drive.session, id, name,
                            handlers::nodes::journal_hook(drive, Kind::kNodeRenamed)));
    return dto::to_json(TRY(handlers::nodes::reload_dto(drive, id)));
  });
}

// One node's change of a selection command, in the core's own transaction; the hook journals it
// inside that transaction.
using NodeStep = std::function<contracts::error::Result<void>(
    state::Drive& drive, const NodeId& id, const core::nodes::AfterChange& journal)>;

// The selection commands: the selection is checked and parsed before the session is taken, so
// a bad id anywhere changes nothing; then each node is changed in array order and the first
// failure ends the command, leaving the nodes before it changed and journalled. `prepare` runs
// under the session before the first node (the move's new parent).
// Both functions are taken by value: the callers hand over temporaries and return at once.
awaitable<CmdResult<Json>> for_each_selected(Call& call, Kind kind,
                                             std::function<CmdResult<void>(state::Drive&)> prepare,
                                             NodeStep step) {
  const auto& texts = call.args().get<std::vector<std::string>>("nodeIds");
  // The count is checked before the ids are parsed, so a selection of a refused size costs no
  // parsing.
  CO_TRY(handlers::check_selection(texts.size()));
  auto ids = CO_TRY(handlers::parse_node_ids(texts));
  co_return co_await with_drive(call, Need::kDrive, [&](state::Drive& drive) -> CmdResult<Json> {
    // An empty prepare, as trash, restore and permanent delete pass, is skipped. A failing one
    // ends the command before a node is touched.
    if (prepare) TRY(prepare(drive));
    for (const NodeId& id : ids) {
      // Standing inside the loop, this check comes after prepare, so a bad new parent is reported
      // before a missing identity. It also guarantees that journal_hook below does not come back
      // empty.
      TRY(require(&drive, Need::kIdentity));
      TRY(step(drive, id, handlers::nodes::journal_hook(drive, kind)));
    }
    return Json(nullptr);
  });
}

// Not a coroutine itself: it returns the awaitable of for_each_selected, and its locals are gone
// by the time that runs. The lambdas therefore capture by value.
awaitable<CmdResult<Json>> nodes_move(Call& call) {
  const auto parent_text = call.args().get_optional<std::string>("newParentId");
  // Shared by the two lambdas: prepare writes the resolved parent once and the step reads it for
  // each node. The default value is not used as a target, because a failing prepare ends the
  // command before the first step.
  auto parent = std::make_shared<NodeId>();
  return for_each_selected(
      call, Kind::kNodeMoved,
      [parent, parent_text](state::Drive& drive) -> CmdResult<void> {
        *parent = TRY(folder_or_root(drive, parent_text));
        return {};
      },
      [parent](state::Drive& drive, const NodeId& id, const core::nodes::AfterChange& journal) {
        return core::nodes::move_node(drive.catalogue, *drive.session, id, *parent, journal);
      });
}

// The step of a core change whose count the commands do not report.
template <class T>
NodeStep uncounted(contracts::error::Result<T> (*change)(core::db::Db&,
                                                         const core::lifecycle::DriveSession&,
                                                         const NodeId&,
                                                         const core::nodes::AfterChange&)) {
  // The function pointer is captured by value, so the step stays valid after uncounted has
  // returned.
  return [change](state::Drive& drive, const NodeId& id,
                  const core::nodes::AfterChange& journal) -> contracts::error::Result<void> {
    // TRY passes an error on and drops the value on success, which turns Result<T> into the
    // Result<void> that NodeStep wants.
    TRY(change(drive.catalogue, *drive.session, id, journal));
    return {};
  };
}

// Trash, restore and permanent delete differ only in the journalled kind and the core function;
// none needs a prepare step.
awaitable<CmdResult<Json>> nodes_trash(Call& call) {
  return for_each_selected(call, Kind::kNodeTrashed, {}, uncounted(&core::nodes::trash));
}

awaitable<CmdResult<Json>> nodes_restore(Call& call) {
  return for_each_selected(call, Kind::kNodeRestored, {}, uncounted(&core::nodes::restore));
}

awaitable<CmdResult<Json>> nodes_delete_permanent(Call& call) {
  return for_each_selected(call, Kind::kNodeDeleted, {}, uncounted(&core::nodes::permanent_delete));
}

// nodes_set_favourite and nodes_set_pinned: the same steps around their core setter.
using FlagSetter = contracts::error::Result<void> (*)(core::db::Db&,
                                                      const core::lifecycle::DriveSession&,
                                                      const NodeId&, bool);

// flag_key is a view that is read after the calling wrapper has returned, so it must point to text
// that outlives the call. The wrappers pass string literals, which do. FlagSetter has no parameter
// for a journal hook, so none is made here.
awaitable<CmdResult<Json>> set_flag(Call& call, std::string_view flag_key, FlagSetter set) {
  auto id = CO_TRY(handlers::parse_node(call.args().get<std::string>("nodeId")));
  const bool value = call.args().get<bool>(flag_key);
  co_return co_await with_drive(call, Need::kIdentity, [&](state::Drive& drive) -> CmdResult<Json> {
    TRY(set(drive.catalogue, *drive.session, id, value));
    return dto::to_json(TRY(handlers::nodes::reload_dto(drive, id)));
  });
}

awaitable<CmdResult<Json>> nodes_set_favourite(Call& call) {
  return set_flag(call, "favourite", &core::nodes::set_favourite);
}

awaitable<CmdResult<Json>> nodes_set_pinned(Call& call) {
  return set_flag(call, "pinnedOffline", &core::nodes::set_pinned_offline);
}

// Answers with the node and its ancestors, the node itself last. With ancestors [parent, root],
// reversing and appending gives [root, parent, node].
awaitable<CmdResult<Json>> nodes_path(Call& call) {
  auto id = CO_TRY(handlers::parse_node(call.args().get<std::string>("nodeId")));
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    auto chain = TRY(core::nodes::ancestors(drive.catalogue, *drive.session, id));
    std::reverse(chain.begin(), chain.end());
    chain.push_back(id);
    Json path = Json::array();
    for (const NodeId& step : chain) {
      // Every step goes through require_row, so a missing row, or one of another drive, fails the
      // whole path instead of leaving a gap in it.
      const auto row = TRY(handlers::nodes::require_row(drive, step));
      path.push_back(
          dto::to_json(TRY(handlers::nodes::dto_from_row(drive.catalogue, *drive.session, row))));
    }
    return path;
  });
}

awaitable<CmdResult<Json>> trash_list(Call& call) {
  co_return co_await with_drive(call, Need::kUnlocked, [](state::Drive& drive) -> CmdResult<Json> {
    // The query is limited to this drive's id, as the catalogue may also hold rows of another
    // drive; require_row makes the same distinction.
    const auto rows = TRY(core::db::list_trashed_nodes(drive.catalogue, drive.id));
    // Rows whose name does not open are left out with the core's warning, uncounted.
    const auto listing = core::nodes::entry_from_row(drive.catalogue, *drive.session, rows);
    Json list = Json::array();
    for (const auto& entry : listing.entries)
      list.push_back(dto::to_json(handlers::node_dto(entry)));
    return list;
  });
}

}  // namespace

// The argument names here must match the keys the handlers read. The third ArgSpec value marks an
// argument as optional: it is set for parentId and newParentId, which are read with get_optional,
// while the rest are read with get.
void append_node_commands(std::vector<dispatch::CommandSpec>& rows) {
  // One spec serves the four selection commands, since for_each_selected reads nodeIds for all of
  // them.
  const ArgSpec node_ids{"nodeIds", ArgType::kTextList};
  rows.push_back(
      {"nodes_list", {{"parentId", ArgType::kText, true}}, SessionRule::kActive, nodes_list});
  rows.push_back({"nodes_create_folder",
                  {{"parentId", ArgType::kText, true}, {"name", ArgType::kText}},
                  SessionRule::kActive,
                  nodes_create_folder});
  rows.push_back({"nodes_rename",
                  {{"nodeId", ArgType::kText}, {"name", ArgType::kText}},
                  SessionRule::kActive,
                  nodes_rename});
  rows.push_back({"nodes_move",
                  {node_ids, {"newParentId", ArgType::kText, true}},
                  SessionRule::kActive,
                  nodes_move});
  rows.push_back({"nodes_trash", {node_ids}, SessionRule::kActive, nodes_trash});
  rows.push_back({"nodes_restore", {node_ids}, SessionRule::kActive, nodes_restore});
  rows.push_back(
      {"nodes_delete_permanent", {node_ids}, SessionRule::kActive, nodes_delete_permanent});
  // The flag's name must equal the flag_key that the wrapper hands to set_flag.
  rows.push_back({"nodes_set_favourite",
                  {{"nodeId", ArgType::kText}, {"favourite", ArgType::kBool}},
                  SessionRule::kActive,
                  nodes_set_favourite});
  rows.push_back({"nodes_set_pinned",
                  {{"nodeId", ArgType::kText}, {"pinnedOffline", ArgType::kBool}},
                  SessionRule::kActive,
                  nodes_set_pinned});
}

// These two commands only read, and their handlers ask for no more than kUnlocked.
void append_node_view_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"nodes_path", {{"nodeId", ArgType::kText}}, SessionRule::kActive, nodes_path});
  rows.push_back({"trash_list", {}, SessionRule::kActive, trash_list});
}

}  // namespace tamblorix::app::commands
