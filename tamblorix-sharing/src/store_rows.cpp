// The shares table: rows written by share creation, acceptance and revocation, and the mapper
// that reads them back by column position.
#include "tamblorix/sharing/store_rows.hpp"

#include "db_result.hpp"

namespace tamblorix::sharing::store_rows {
namespace {

using core::db::Row;

// The order is a contract: decode_share reads by position and insert_share binds its values in the
// same sequence. A new column needs a change in all three places, and one more placeholder in the
// INSERT.
#define SHARE_COLUMNS                                                                         \
  "id, drive_id, node_id, share_type, recipient_identifier_encrypted, recipient_public_key, " \
  "permission, wrapped_content_key, wrapped_metadata_key, invitation_encrypted, created_at, " \
  "expires_at, revoked_at, last_accessed_at, status"

// Positions count from 0 here but from 1 in the INSERT, so status is column 14 here and ?15 there.
// The first column that fails to convert ends the decoding with its error.
core::db::Result<ShareRow> decode_share(const Row& r) {
  ShareRow row;
  row.id = TRY(r.get<ShareId>(0));
  row.drive_id = TRY(r.get<DriveId>(1));
  row.node_id = TRY(r.get<NodeId>(2));
  row.share_type = TRY(r.get<contracts::enums::ShareType>(3));
  row.recipient_identifier_encrypted = TRY(r.get<std::optional<Bytes>>(4));
  row.recipient_public_key = TRY(r.get<std::optional<Bytes>>(5));
  row.permission = TRY(r.get<contracts::enums::SharePermission>(6));
  row.wrapped_content_key = TRY(r.get<std::optional<Bytes>>(7));
  row.wrapped_metadata_key = TRY(r.get<std::optional<Bytes>>(8));
  row.invitation_encrypted = TRY(r.get<std::optional<Bytes>>(9));
  row.created_at = TRY(r.get<std::int64_t>(10));
  row.expires_at = TRY(r.get<std::optional<std::int64_t>>(11));
  row.revoked_at = TRY(r.get<std::optional<std::int64_t>>(12));
  row.last_accessed_at = TRY(r.get<std::optional<std::int64_t>>(13));
  row.status = TRY(r.get<contracts::enums::ShareStatus>(14));
  return row;
}

// An update of one share by id: no row changed means there is no such share.
Result<void> update_one(std::uint64_t changed) {
  if (changed == 0) return std::unexpected(ShareError::not_found());
  return {};
}

}  // namespace

// Stores the row as given, status and times included; the caller sets them.
Result<void> insert_share(Db& db, const ShareRow& r) {
  TRY(from_db(db.execute("INSERT INTO shares (" SHARE_COLUMNS
                         ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)",
                         r.id, r.drive_id, r.node_id, r.share_type,
                         r.recipient_identifier_encrypted, r.recipient_public_key, r.permission,
                         r.wrapped_content_key, r.wrapped_metadata_key, r.invitation_encrypted,
                         r.created_at, r.expires_at, r.revoked_at, r.last_accessed_at, r.status)));
  return {};
}

// Only a pending or active share matches, so a share in another status, such as a revoked one,
// gives not_found just like an unknown id. SQLite counts matched rows even when values stay the
// same, so activating an active share succeeds and renews last_accessed_at.
Result<void> activate_share(Db& db, const ShareId& id, std::int64_t now) {
  return update_one(
      TRY(from_db(db.execute("UPDATE shares SET status = 'active', last_accessed_at = ?2 "
                             "WHERE id = ?1 AND status IN ('pending', 'active')",
                             id, now))));
}

// COALESCE keeps the first revocation time: revoked at 100 and again at 200, the row still says
// 100. The second call matches the row too, so it succeeds. The status is not a condition here.
Result<void> revoke_share_row(Db& db, const ShareId& id, std::int64_t now) {
  return update_one(TRY(from_db(
      db.execute("UPDATE shares SET status = 'revoked', revoked_at = COALESCE(revoked_at, ?2) "
                 "WHERE id = ?1",
                 id, now))));
}

// An unknown id gives an empty optional and no error; revoke_share turns that into not_found.
Result<std::optional<ShareRow>> get_share(Db& db, const ShareId& id) {
  return from_db(
      db.query_optional("SELECT " SHARE_COLUMNS " FROM shares WHERE id = ?1", decode_share, id));
}

// Returns shares of any status, revoked ones included. rowid settles the order of shares with the
// same created_at, by insertion.
Result<std::vector<ShareRow>> list_shares_for_drive(Db& db, const DriveId& drive) {
  return from_db(db.query_all("SELECT " SHARE_COLUMNS
                              " FROM shares WHERE drive_id = ?1 ORDER BY created_at, rowid",
                              decode_share, drive));
}

}  // namespace tamblorix::sharing::store_rows
