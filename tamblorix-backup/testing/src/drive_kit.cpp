/*
 * Builds a drive on disk and fills it with known contents for a backup to read. create_drive opens
 * the database and the object store, records the drive and unlocks it, and hands all three back
 * together; populate then takes them and adds folders, imported files and rows written with plain
 * SQL. Each step passes its failure on through the returned Result, so the first error ends the
 * work.
 */
#include "tamblorix/backup/testing/drive_kit.hpp"

#include <fstream>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"

namespace tamblorix::backup::testing {
namespace {

// A stream reports failure through its state instead of throwing, so one check after the write
// covers a failed open as well, such as a folder that does not exist.
format::Result<void> write_plain(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) return std::unexpected(format::DriveError::internal("test:write_plain"));
  return {};
}

}  // namespace

format::Result<OpenDrive> create_drive(const std::filesystem::path& folder, const DriveId& id,
                                       std::string_view passphrase, base::fs::Fs& fs) {
  auto db = TRY(core::db::Db::open(folder / "drive.sqlite3"));
  auto store = TRY(core::store::ObjectStore::open(folder / "objects", fs));
  // The drive must be recorded before it can be unlocked, and both steps need the same passphrase.
  // The quick parameters keep the two derivations cheap.
  TRY(core::lifecycle::create_drive_with_id(db, id, core::testing::passphrase(passphrase),
                                            "Backup test drive", core::testing::kQuickKdf));
  auto session =
      TRY(core::lifecycle::DriveManager(db).unlock(id, core::testing::passphrase(passphrase)));
  return OpenDrive{std::move(db), std::move(store), std::move(session)};
}

// The session must belong to a drive in db, and scratch must already exist, because the source
// files are written there before they are imported.
format::Result<void> populate(core::db::Db& db, const core::lifecycle::DriveSession& session,
                              const core::store::ObjectStore& store,
                              const std::filesystem::path& scratch) {
  const auto drive_id = session.drive_id().to_string();
  const auto root = TRY(core::db::root_node_id(db, session.drive_id()));
  const auto documents = TRY(core::nodes::create_folder(db, session, root, "Documents"));
  TRY(write_plain(scratch / "notes.txt", "Notes kept in the drive.\n"));
  TRY(write_plain(scratch / "photo.raw", std::string(5000, '\x7f')));
  TRY(core::import::import_file(db, session, store, documents, scratch / "notes.txt", "notes.txt"));
  // This file goes into the root and the other into Documents, so a backup of Documents alone
  // holds less than the whole drive.
  TRY(core::import::import_file(db, session, store, root, scratch / "photo.raw", "photo.raw"));
  const auto old = TRY(core::nodes::create_folder(db, session, root, "Old"));
  // With this folder trashed, Documents is the one live folder below the root, and a query can
  // find it without knowing its id.
  TRY(core::nodes::trash(db, session, old));

  // The ids are fixed because later rows point at them: the event below names both the share and
  // the device, so those two rows go in first.
  const std::string device = "5b0c2a9e-1d4f-4e6a-9b8c-7d6e5f4a3b2c";
  const std::string share = "6c1d3b0f-2e5a-4f7b-8c9d-8e7f6a5b4c3d";
  TRY(db.execute(
      "INSERT INTO devices (id, drive_id, display_name_encrypted, platform, public_signing_key, "
      "public_exchange_key, created_at, approved_at, trust_state, is_self) VALUES "
      "(?1, ?2, x'0a0b0c', 'macos', zeroblob(32), zeroblob(32), 1700000000, 1700000001, "
      "'trusted', 1)",
      device, drive_id));
  TRY(db.execute(
      "INSERT INTO shares (id, drive_id, node_id, share_type, recipient_public_key, permission, "
      "wrapped_content_key, created_at, status) VALUES (?1, ?2, ?3, 'direct_recipient', "
      "zeroblob(32), 'view_only', x'00ff00ff', 1700000002, 'active')",
      share, drive_id, documents));
  TRY(db.execute(
      "INSERT INTO share_events (id, share_id, event_type, actor_device_id, details_encrypted, "
      "created_at, previous_event_hash, event_hash) VALUES "
      "('7d2e4c1a-3f6b-4a8c-9d0e-9f8a7b6c5d4e', "
      "?1, 'share_created', ?2, x'c0ffee', 1700000003, NULL, zeroblob(32))",
      share, device));
  // One setting has just an encrypted value and the other just a JSON value, so both forms reach a
  // backup. The inner quotes belong to the value, which is a JSON string.
  TRY(db.execute(
      "INSERT INTO drive_settings (drive_id, key, value_json, value_encrypted, updated_at) VALUES "
      "(?1, 'device_identity', NULL, x'5eed5eed', 1700000004), "
      "(?1, 'theme', '\"dark\"', NULL, 1700000005)",
      drive_id));
  return {};
}

}  // namespace tamblorix::backup::testing
