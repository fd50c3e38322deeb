/*
 * Keeps a sealed list of export folders in drive_settings while a batch runs, and cleans up after
 * batches that never finished. begin seals the list and inserts the row, and the returned object
 * deletes that row when it is destroyed. If the process dies first, the row stays;
 * sweep_unfinished later opens it, sweeps each folder and deletes it. Both sides must agree on the
 * key prefix, the NUL-ended format and the associated data, or old records no longer open.
 */
#include "pending_exports.hpp"

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "export_temp.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/hierarchy.hpp"

namespace tamblorix::core::exporting {
namespace {

using contracts::error::DriveError;
using contracts::ids::DriveId;

// The sweep finds records by this prefix, and its SQL has the length 19 written in.
constexpr std::string_view kKeyPrefix = "export_in_progress:";

// Ties the sealed value to its drive and record id, so a value copied to another row or drive does
// not open. The key must start with the prefix: begin builds it so, and the sweep's query selects
// only such keys.
crypto::aad::Aad folders_aad(const DriveId& drive, std::string_view key) {
  return crypto::aad::Aad(labels::kExportFoldersPurpose)
      .field("drive", drive.to_string())
      .field("id", key.substr(kKeyPrefix.size()));
}

// Hands out a reference to the key in the session's keyring, not a copy, so the result must not
// outlive the session.
Result<std::reference_wrapper<const base::SecretBytes>> metadata_key(
    const lifecycle::DriveSession& session) {
  return map_error(session.keyring().domain(crypto::hierarchy::kNodeMetadata),
                   DriveError::drive_corrupt("export:metadata_domain_key"));
}

struct Record {
  std::string key;
  db::Bytes sealed;
};

// The folders of one record; none when it does not open.
std::vector<std::string> folders_of(const lifecycle::DriveSession& session, const Record& record) {
  // A missing key and a value that fails to open both end as an empty list, which the sweep treats
  // as unreadable.
  const auto key = metadata_key(session);
  if (!key) return {};
  const auto plain = crypto::aead::open_secret_bytes(
      key->get().span(), folders_aad(session.drive_id(), record.key), record.sealed);
  if (!plain) return {};
  std::vector<std::string> folders;
  std::string folder;
  // The bytes "/a", NUL, "/b", NUL give the folders "/a" and "/b". An empty path is skipped, and
  // bytes after the last NUL are not returned.
  for (const std::uint8_t byte : plain->span()) {
    if (byte != 0) {
      folder.push_back(static_cast<char>(byte));
    } else if (!folder.empty()) {
      folders.push_back(std::exchange(folder, {}));
    }
  }
  return folders;
}

}  // namespace

// The key is chosen first because its id goes into the associated data. If sealing or the insert
// fails, no object is made, so no destructor tries to delete a row that was never stored.
Result<PendingExports> PendingExports::begin(db::Db& db, const lifecycle::DriveSession& session,
                                             std::span<const std::string> folders) {
  // A fresh id gives each batch its own row, so one that ends does not remove the record of
  // another.
  const std::string key =
      std::string(kKeyPrefix) + contracts::ids::ObjectId::generate().to_string();
  // Each path ended by a NUL byte, which no path holds: any bytes a path has are kept.
  std::string text;
  for (const auto& folder : folders) {
    text += folder;
    text.push_back('\0');
  }
  const base::SecretBytes& sealing = TRY(metadata_key(session)).get();
  auto sealed = TRY(map_error(crypto::aead::seal(sealing.span(),
                                                 folders_aad(session.drive_id(), key),
                                                 crypto::as_bytes(text)),
                              DriveError::internal("export:folders_seal")));
  TRY(db.execute(
      "INSERT INTO drive_settings (drive_id, key, value_json, value_encrypted, updated_at) "
      "VALUES (?1, ?2, NULL, ?3, ?4)",
      session.drive_id(), key, std::move(sealed).into_bytes(), now_unix()));
  return PendingExports(db, session.drive_id(), key);
}

// A plain string move does not promise an empty source. The exchange does, and the empty key stops
// the moved-from object from deleting the row its successor now owns.
PendingExports::PendingExports(PendingExports&& other) noexcept
    : db_(other.db_), drive_(other.drive_), key_(std::exchange(other.key_, {})) {}

// Uses the database through a pointer, so the Db must outlive this object.
PendingExports::~PendingExports() {
  if (key_.empty()) return;
  // Unforced: should a power cut undo the removal, the next unlock sweeps the folders once more
  // and finds nothing of a batch that ended.
  if (auto removed = db::with_unforced_transaction(
          *db_,
          [&] {
            return db_->execute("DELETE FROM drive_settings WHERE drive_id = ?1 AND key = ?2",
                                drive_, key_);
          });
      !removed) {
    spdlog::warn("could not forget the folders of finished exports code={}",
                 removed.error().code());
  }
}

// Takes every record of the drive as unfinished, even one whose batch is still running, so it has
// to run before the session begins exports of its own.
std::uint64_t sweep_unfinished(db::Db& db, const lifecycle::DriveSession& session) {
  // Compares with substr because the underscores in the prefix would be wildcards in LIKE. All
  // rows are loaded before the loop, so the deletes below do not disturb an open query.
  const auto records = db.query_all(
      "SELECT key, value_encrypted FROM drive_settings WHERE drive_id = ?1 AND "
      "substr(key, 1, 19) = ?2",
      [](const db::Row& row) -> Result<Record> {
        // A NULL value becomes empty bytes, which fail to open. That record is then dropped alone,
        // rather than one bad row failing the whole query.
        return Record{TRY(row.get<std::string>(0)),
                      TRY(row.get<std::optional<db::Bytes>>(1)).value_or(db::Bytes{})};
      },
      session.drive_id(), std::string(kKeyPrefix));
  static_assert(kKeyPrefix.size() == 19);
  if (!records) {
    spdlog::warn("could not read the folders of unfinished exports code={}",
                 records.error().code());
    return 0;
  }
  std::uint64_t removed = 0;
  for (const Record& record : *records) {
    const auto folders = folders_of(session, record);
    if (folders.empty()) spdlog::warn("unreadable record of unfinished exports: dropped");
    for (const auto& path : folders) {
      const auto folder = base::posix::open_folder(path);
      if (!folder) {
        // A folder that is gone has nothing left to sweep, so it passes in silence.
        if (!folder.error().not_found()) {
          spdlog::warn("folder of an unfinished export unreachable: not swept errno={}",
                       folder.error().errnum());
        }
        continue;
      }
      removed += sweep_leftovers(*folder);
    }
    // Comes after the sweep of the record's folders: a crash in between leaves the row, and the
    // next run repeats the work.
    if (auto dropped =
            db.execute("DELETE FROM drive_settings WHERE drive_id = ?1 AND key = ?2",
                       session.drive_id(), record.key);
        !dropped) {
      spdlog::warn("could not forget the folders of unfinished exports code={}",
                   dropped.error().code());
    }
  }
  return removed;
}

}  // namespace tamblorix::core::exporting
