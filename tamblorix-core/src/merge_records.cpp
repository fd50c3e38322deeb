#include "tamblorix/core/merge_records.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {

using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ProviderId;

namespace {

// A reader of "SELECT 1 ..." rows: only whether one came back counts.
Result<bool> present(const Row&) { return true; }

}  // namespace

Result<bool> has_node_row(Db& db, const NodeId& id) {
  const auto found = TRY(db.query_optional("SELECT 1 FROM nodes WHERE id = ?1", present, id));
  return found.has_value();
}

Result<void> revive_node(Db& db, const NodeId& id, std::int64_t now) {
  return change(db,
                "UPDATE nodes SET trashed_at = NULL, deleted_at = NULL, updated_at = ?2, "
                "revision = revision + 1 WHERE id = ?1",
                id, now);
}

Result<bool> live_sibling_has_token(Db& db, const DriveId& drive_id, const NodeId& parent_id,
                                    std::span<const std::uint8_t> search_token,
                                    const NodeId& except) {
  // Looked up through the index of name tokens ("+" keeps SQLite off the parent index, which
  // would walk every sibling of a big folder): a name's token is shared by few nodes.
  const auto found = TRY(db.query_optional(
      "SELECT 1 FROM nodes WHERE drive_id = ?1 AND +parent_id = ?2 AND name_search_token = ?3 "
      "AND id <> ?4 AND trashed_at IS NULL AND deleted_at IS NULL LIMIT 1",
      present, drive_id, parent_id, search_token, except));
  return found.has_value();
}

Result<bool> version_number_taken(Db& db, const NodeId& node_id, std::int64_t version_number) {
  const auto found = TRY(db.query_optional(
      "SELECT 1 FROM file_versions WHERE node_id = ?1 AND version_number = ?2 LIMIT 1", present,
      node_id, version_number));
  return found.has_value();
}

Result<void> set_drive_default_provider(Db& db, const DriveId& drive_id,
                                        const ProviderId& provider_id, std::int64_t now) {
  return change(db, "UPDATE drives SET default_provider_id = ?2, updated_at = ?3 WHERE id = ?1",
                drive_id, provider_id, now);
}

}  // namespace tamblorix::core::db
