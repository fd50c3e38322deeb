#include "tamblorix/core/upload_queue.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/clock.hpp"

namespace tamblorix::core::transfers {
namespace {

using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::ProviderId;
using contracts::ids::TransferId;
using contracts::ids::VersionId;
using db::Db;
using db::Row;

// An object that still has to reach the upload target, with the file version that holds it.
struct Missing {
  ObjectId object;
  NodeId node;
  VersionId version;
  std::int64_t size = 0;
};

Result<Missing> decode_missing(const Row& r) {
  return Missing{.object = TRY(r.get<ObjectId>(0)),
                 .node = TRY(r.get<NodeId>(1)),
                 .version = TRY(r.get<VersionId>(2)),
                 .size = TRY(r.get<std::int64_t>(3))};
}

// What every candidate satisfies: ?1 the drive, ?2 the target; `o` the object, `n` its node.
// Only objects this device holds can be sent; one that has an open upload (to any provider) has
// its transfer already, and one whose upload to the target failed or was cancelled waits for the
// user's retry instead of starting a fresh round of attempts at every pass.
#define MISSING_CONDITION                                                                    \
  "n.drive_id = ?1 AND n.deleted_at IS NULL AND o.local_state = 'present' AND "              \
  "o.remote_state IN ('not_uploaded', 'uploading', 'missing_remote') AND NOT EXISTS (SELECT " \
  "1 FROM transfers t WHERE t.object_id = o.id AND t.direction = 'upload' AND (t.status NOT " \
  "IN ('complete','failed','cancelled') OR (t.provider_id = ?2 AND t.status IN "             \
  "('failed','cancelled'))))"

// The chunks of each current version in index order, then its manifest; files in the order
// their rows were written.
#define MISSING_SELECT(version_filter)                                                      \
  "SELECT o.id, n.id, v.id, o.encrypted_size, 0 AS part, n.rowid, c.chunk_index FROM " \
  "nodes n JOIN file_versions v ON v.id = n.current_version_id JOIN file_chunks c ON "       \
  "c.version_id = v.id JOIN objects o ON o.id = c.object_id WHERE " MISSING_CONDITION       \
  version_filter                                                                            \
  " UNION ALL SELECT o.id, n.id, v.id, o.encrypted_size, 1, n.rowid, 0 FROM nodes n "   \
  "JOIN file_versions v ON v.id = n.current_version_id JOIN objects o ON o.id = "           \
  "v.manifest_object_id WHERE " MISSING_CONDITION version_filter                            \
  " ORDER BY 6, 5, 7"

Result<std::uint64_t> insert_uploads(Db& db, const DriveId& drive, const ProviderId& provider,
                                     const std::vector<Missing>& missing) {
  const std::int64_t now = now_unix();
  std::unordered_set<ObjectId> seen;  // an object two current versions share goes once
  std::uint64_t queued = 0;
  for (const Missing& m : missing) {
    if (!seen.insert(m.object).second) continue;
    TRY(db.execute(
        "INSERT INTO transfers (id, drive_id, provider_id, direction, object_id, node_id, "
        "version_id, status, priority, bytes_total, bytes_completed, retry_count, "
        "next_attempt_at, created_at, started_at, completed_at, last_error_code, "
        "resume_token_encrypted) VALUES (?1,?2,?3,'upload',?4,?5,?6,'queued',?7,?8,0,0,NULL,?9,"
        "NULL,NULL,NULL,NULL)",
        TransferId::generate(), drive, provider, m.object, m.node, m.version, kUploadPriority,
        m.size, now));
    ++queued;
  }
  return queued;
}

std::string target_json(const ProviderId& provider) { return "\"" + provider.to_string() + "\""; }

Result<std::optional<std::string>> recorded_target(Db& db, const DriveId& drive) {
  auto row = TRY(db.query_optional(
      "SELECT value_json FROM drive_settings WHERE drive_id = ?1 AND key = ?2",
      db::column<std::optional<std::string>>(0), drive, kUploadTargetKey));
  if (!row) return std::nullopt;
  return *row;
}

Result<void> record_target(Db& db, const DriveId& drive, const ProviderId& provider) {
  TRY(db.execute(
      "INSERT INTO drive_settings (drive_id, key, value_json, value_encrypted, updated_at) VALUES "
      "(?1, ?2, ?3, NULL, ?4) ON CONFLICT (drive_id, key) DO UPDATE SET value_json = "
      "excluded.value_json, value_encrypted = NULL, updated_at = excluded.updated_at",
      drive, kUploadTargetKey, target_json(provider), now_unix()));
  return {};
}

// What was uploaded describes the old target: the new one starts from nothing. Uploads that have
// not started yet go to the new target instead (a transfer running now ends on the old one and
// does not count, see is_upload_target).
Result<void> start_over(Db& db, const DriveId& drive, const ProviderId& provider) {
  TRY(db.execute(
      "UPDATE objects SET remote_state = 'not_uploaded' WHERE drive_id = ?1 AND object_type IN "
      "('chunk', 'manifest') AND remote_state IN ('uploading', 'uploaded', 'verified', "
      "'missing_remote')",
      drive));
  TRY(db.execute(
      "UPDATE nodes SET sync_state = 'local_only' WHERE drive_id = ?1 AND sync_state = 'synced'",
      drive));
  TRY(db.execute(
      "UPDATE transfers SET provider_id = ?2, status = CASE status WHEN 'waiting_for_provider' "
      "THEN 'queued' ELSE status END WHERE drive_id = ?1 AND direction = 'upload' AND status IN "
      "('queued', 'paused', 'waiting_for_network', 'waiting_for_unlock', "
      "'waiting_for_provider')",
      drive, provider));
  return record_target(db, drive, provider);
}

}  // namespace

Result<std::uint64_t> queue_version_uploads(Db& db, const DriveId& drive, const VersionId& version,
                                            const ProviderId& provider) {
  // A savepoint of its own: a failure takes back its inserts and leaves the caller's
  // transaction as it was.
  TRY(db.execute_batch("SAVEPOINT queue_version_uploads"));
  auto queued = [&]() -> Result<std::uint64_t> {
    const auto missing = TRY(
        db.query_all(MISSING_SELECT(" AND v.id = ?3"), decode_missing, drive, provider, version));
    return insert_uploads(db, drive, provider, missing);
  }();
  if (!queued) {
    (void)db.execute_batch(
        "ROLLBACK TO queue_version_uploads; RELEASE queue_version_uploads");
    return queued;
  }
  TRY(db.execute_batch("RELEASE queue_version_uploads"));
  return queued;
}

Result<UploadSweep> tx_queue_missing_uploads(Db& db, const DriveId& drive,
                                             const ProviderId& provider) {
  return db::with_transaction(db, [&]() -> Result<UploadSweep> {
    UploadSweep sweep;
    const auto recorded = TRY(recorded_target(db, drive));
    if (!recorded) {
      TRY(record_target(db, drive, provider));
    } else if (*recorded != target_json(provider)) {
      TRY(start_over(db, drive, provider));
      sweep.target_changed = true;
    }
    const auto missing = TRY(db.query_all(MISSING_SELECT(""), decode_missing, drive, provider));
    sweep.queued = TRY(insert_uploads(db, drive, provider, missing));
    return sweep;
  });
}

Result<bool> is_upload_target(Db& db, const DriveId& drive, const ProviderId& provider) {
  const auto recorded = TRY(recorded_target(db, drive));
  return !recorded || *recorded == target_json(provider);
}

}  // namespace tamblorix::core::transfers
