#include "content/content_commands.hpp"

#include <spdlog/spdlog.h>

#include <span>
#include <utility>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/content.hpp"
#include "tamblorix/app/messages.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/exporting.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/upload_queue.hpp"
#include "toolbox/session.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using contracts::ids::NodeId;
using contracts::ids::ProviderId;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;

// What runs inside each file's import transaction: its journal entries and, while the drive
// syncs to a primary provider, its uploads, so that the file is never recorded without them.
// Neither can fail the import: each takes back what it wrote when it fails, and the next sync
// pass queues what is missing.
core::import::AfterImport after_import(state::Drive& drive,
                                       const std::optional<ProviderId>& target) {
  core::import::AfterImport journal = handlers::content::journal_import_hook(drive);
  if (!target) return journal;
  return [journal = std::move(journal), &drive, target = *target](
             core::db::Db& db, const NodeId& node, const contracts::ids::VersionId& version) {
    if (journal) journal(db, node, version);
    auto queued = core::transfers::queue_version_uploads(db, drive.id, version, target);
    if (!queued) spdlog::warn("upload could not be queued code={}", queued.error().code());
  };
}

// A file left out, with the words the user reads for why.
dto::ImportFailureDto failure_of(const std::string& path, const contracts::error::DriveError& why) {
  return {.path = path,
          .code = std::string(why.code()),
          .detail = why.detail(),
          .message = std::string(messages::words_for(why.code(), why.detail()).message)};
}

// The import under the session. Files whose names are unusable fail without touching the
// drive, so a locked drive answers drive_locked only once a usable name is met. Every file left
// out is named in the answer with its reason: a user who deletes the originals after an import
// must know which were not taken in.
CmdResult<Json> import_files(state::AppState& app, state::Drive& drive,
                             const std::optional<std::string>& parent_text,
                             const std::vector<std::string>& paths) {
  const NodeId parent = TRY(folder_or_root(drive, parent_text));

  std::vector<core::import::ImportSource> sources;
  std::vector<std::size_t> source_index;  // the position in `paths` of each source
  std::vector<std::optional<dto::ImportFailureDto>> left_out(paths.size());
  dto::ImportResultDto result;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto name = handlers::content::file_name_of(paths[i]);
    if (!name) {
      ++result.failed;
      left_out[i] = failure_of(paths[i], name.error());
      continue;
    }
    sources.push_back({std::filesystem::path(paths[i]), std::move(*name)});
    source_index.push_back(i);
  }
  if (!sources.empty()) {
    TRY(require(&drive, Need::kIdentity));
    // One batch: small files share catalogue transactions, each file's journal entries and
    // uploads commit with its rows, and a file that fails fails alone.
    const auto outcomes =
        core::import::import_files(drive.catalogue, *drive.session, drive.store, parent, sources,
                                   after_import(drive, sync_glue::upload_target(app, drive)));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const auto& outcome = outcomes[i];
      if (!outcome) {
        spdlog::warn("import failed for one selected file code={}", outcome.error().code());
        ++result.failed;
        left_out[source_index[i]] = failure_of(paths[source_index[i]], outcome.error());
        continue;
      }
      ++result.imported;
      result.node_ids.push_back(outcome->node_id);
    }
  }
  for (auto& failure : left_out) {
    if (failure) result.failures.push_back(std::move(*failure));
  }
  sync_glue::emit_status(app, drive);
  return dto::to_json(result);
}

awaitable<CmdResult<Json>> nodes_import(Call& call) {
  const auto& paths = call.args().get<std::vector<std::string>>("sourcePaths");
  CO_TRY(handlers::check_selection(paths.size()));
  for (const std::string& path : paths) {
    CO_TRY(handlers::require_absolute(path, "import:source_not_absolute"));
  }
  const auto parent = call.args().get_optional<std::string>("parentId");
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kDrive, [&](state::Drive& drive) {
    return import_files(app, drive, parent, paths);
  });
}

awaitable<CmdResult<Json>> nodes_export(Call& call) {
  auto id = CO_TRY(handlers::parse_node(call.args().get<std::string>("nodeId")));
  const auto& destination = call.args().get<std::string>("destPath");
  CO_TRY(handlers::require_absolute(destination, "export:destination_not_absolute"));
  const bool overwrite = call.args().get<bool>("overwrite");
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    // The core writes beside the destination and renames over it only once the new file is
    // complete and on disk, so the destination is never opened (or truncated) here: a failed
    // export leaves the user's existing file as it was. The batch entry point with one target:
    // its outcome is the command's.
    const core::exporting::ExportTarget target{
        .node = id, .destination = destination, .overwrite = overwrite};
    auto outcomes = core::exporting::export_files(drive.catalogue, *drive.session, drive.store,
                                                  std::span(&target, 1));
    TRY(std::move(outcomes.front()));
    return Json(nullptr);
  });
}

}  // namespace

void append_import_export_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"nodes_import",
                  {{"parentId", ArgType::kText, true}, {"sourcePaths", ArgType::kTextList}},
                  SessionRule::kActive,
                  nodes_import});
  rows.push_back(
      {"nodes_export",
       {{"nodeId", ArgType::kText}, {"destPath", ArgType::kText}, {"overwrite", ArgType::kBool}},
       SessionRule::kActive,
       nodes_export});
}

}  // namespace tamblorix::app::commands
