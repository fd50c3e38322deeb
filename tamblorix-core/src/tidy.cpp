#include "tamblorix/core/tidy.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "pending_exports.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/core/os_error.hpp"

namespace tamblorix::core::tidy {
namespace {

using contracts::ids::ObjectId;
namespace posix = base::posix;

// File times come from a clock the kernel reads more coarsely than the one audit times come
// from: a second's margin keeps a file written just after the cut on the safe side of it.
constexpr std::int64_t kClockMarginSeconds = 1;

// The time every object file still unnamed must predate to be taken for a leftover; none when
// no import has completed yet.
Result<std::optional<std::int64_t>> cutoff(db::Db& db, const contracts::ids::DriveId& drive,
                                           const store::ObjectStore& store) {
  // Read before the rows are, so that an import starting meanwhile writes only newer files.
  const auto running = TRY(store.oldest_write_claim());
  const auto last_import = TRY(db.query_optional(
      "SELECT created_at FROM audit_events WHERE drive_id = ?1 AND event_type = 'file_imported' "
      "ORDER BY created_at DESC LIMIT 1",
      db::column<std::int64_t>(0), drive));
  if (!last_import) return std::optional<std::int64_t>{};
  std::int64_t cut = *last_import;
  if (running) cut = std::min<std::int64_t>(cut, running->tv_sec);
  return std::optional<std::int64_t>(cut - kClockMarginSeconds);
}

// The 32 hex digits of every object a row names, by its id or its object_identifier.
Result<std::unordered_set<std::string>> named_objects(db::Db& db) {
  const auto rows = TRY(db.query_all(
      "SELECT id, object_identifier FROM objects",
      [](const db::Row& row) -> Result<std::pair<std::string, std::string>> {
        return std::pair{TRY(row.get<std::string>(0)), TRY(row.get<std::string>(1))};
      }));
  std::unordered_set<std::string> named;
  for (const auto& [id, identifier] : rows) {
    if (const auto parsed = ObjectId::parse(id)) named.insert(parsed->to_simple());
    named.insert(identifier);
  }
  return named;
}

}  // namespace

Result<std::uint64_t> remove_orphan_objects(db::Db& db, const contracts::ids::DriveId& drive,
                                            const store::ObjectStore& store) {
  const auto cut = TRY(cutoff(db, drive, store));
  if (!cut) return 0;
  const auto named = TRY(named_objects(db));
  auto root = posix::open_folder(store.root());
  if (!root) {
    if (root.error().not_found()) return 0;
    return std::unexpected(io_error("store:read_dir", root.error()));
  }
  const auto shards = posix::list_folder(*root);
  if (!shards) return std::unexpected(io_error("store:read_dir", shards.error()));
  std::uint64_t removed = 0;
  for (const auto& shard : *shards) {
    // The store's own layout only: <two hex digits>/<the 32 hex digits starting with them>.
    if (shard.type != posix::FileType::kFolder || !base::leftovers::is_lower_hex(shard.name, 2)) {
      continue;
    }
    auto folder = posix::open_folder_at(*root, shard.name);
    if (!folder) continue;
    const auto entries = posix::list_folder(*folder);
    if (!entries) return std::unexpected(io_error("store:read_dir", entries.error()));
    for (const auto& entry : *entries) {
      if (!base::leftovers::is_lower_hex(entry.name, 32) || !entry.name.starts_with(shard.name) ||
          named.contains(entry.name)) {
        continue;
      }
      const auto status = posix::lstat_at(*folder, entry.name);
      if (!status || !S_ISREG(status->st_mode) || status->st_mtim.tv_sec >= *cut) continue;
      if (auto gone = posix::unlink_at(*folder, entry.name); !gone) {
        return std::unexpected(io_error("store:delete", gone.error()));
      }
      ++removed;
    }
  }
  return removed;
}

Tidied after_unlock(db::Db& db, const lifecycle::DriveSession& session,
                    const store::ObjectStore& store) {
  Tidied tidied;
  tidied.export_leftovers = exporting::sweep_unfinished(db, session);
  if (tidied.export_leftovers > 0) {
    spdlog::info("removed leftovers of unfinished exports count={}", tidied.export_leftovers);
  }
  if (auto removed = remove_orphan_objects(db, session.drive_id(), store)) {
    tidied.orphan_objects = *removed;
    if (*removed > 0) spdlog::info("removed objects of unfinished imports count={}", *removed);
  } else {
    spdlog::warn("could not remove objects of unfinished imports code={}",
                 removed.error().code());
  }
  return tidied;
}

}  // namespace tamblorix::core::tidy
