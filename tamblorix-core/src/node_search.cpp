/*
 * Finds nodes that are neither trashed nor deleted, by exact name token or by latest change, and
 * returns ids with the most recent first. Both queries run through one helper that names the
 * failing step and turns the stored text into ids.
 */
#include "tamblorix/core/node_search.hpp"

#include <string>
#include <string_view>

namespace tamblorix::core::db {
namespace {

using contracts::error::DriveError;
using contracts::ids::NodeId;

// Exact, case-folded name matches through the sealed name tokens.
constexpr std::string_view kByTokenSql =
    "SELECT id FROM nodes WHERE drive_id = ?1 AND name_search_token = ?2 AND deleted_at IS NULL "
    "AND trashed_at IS NULL ORDER BY updated_at DESC LIMIT ?3";
// Requiring a parent keeps the root folder out of the results.
constexpr std::string_view kRecentSql =
    "SELECT id FROM nodes WHERE drive_id = ?1 AND parent_id IS NOT NULL AND deleted_at IS NULL "
    "AND trashed_at IS NULL ORDER BY updated_at DESC LIMIT ?2";

template <class... P>
Result<std::vector<NodeId>> node_ids(Db& db, std::string_view sql, const P&... params) {
  // Prepared once ahead of the query so that a statement SQLite rejects is reported apart from one
  // that fails while running.
  TRY(map_error(db.prepare(sql), DriveError::internal("search:prepare")));
  const auto texts = TRY(map_error(db.query_all(sql, column<std::string>(0), params...),
                                   DriveError::internal("search:query")));
  std::vector<NodeId> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    // Text that is no valid id is skipped, so the result can be shorter than the rows found.
    if (auto id = NodeId::parse(text)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace

Result<std::vector<NodeId>> find_nodes_by_token(Db& db, const contracts::ids::DriveId& drive_id,
                                                std::span<const std::uint8_t> search_token,
                                                std::int64_t limit) {
  return node_ids(db, kByTokenSql, drive_id, search_token, limit);
}

Result<std::vector<NodeId>> recent_nodes(Db& db, const contracts::ids::DriveId& drive_id,
                                         std::int64_t limit) {
  return node_ids(db, kRecentSql, drive_id, limit);
}

}  // namespace tamblorix::core::db
