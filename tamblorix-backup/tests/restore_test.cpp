/*
 * Restores archives and compares the resulting drive with its source, or checks what a refused or
 * killed restore leaves behind. Setup builds a source drive and one archive of it in `out`. Tests
 * then take one of two routes: `restore_to_new_folder`, which picks a free name beside the archive
 * and builds in a hidden folder first, or `restore_backup`, which fills a catalogue and store that
 * are already open. Damaged archives are mostly rebuilt from the source's own rows and objects
 * with one thing changed, so the expected error has a single cause. Child processes serve where a
 * restore must die midway or run short of memory.
 */
#include "tamblorix/backup/restore.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <csignal>

#include "backup_fixture.hpp"
#include "catalogue_load.hpp"
#include "tamblorix/backup/deflate.hpp"
#include "tamblorix/backup/testing/archive_kit.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/exporting.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/crypto/rng.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer an address-space limit cannot be used (its shadow alone exceeds any),
// so this test executable caps single allocations instead and lets a refused one return null,
// as a real allocator under a limit would.
extern "C" const char* __asan_default_options() {
  // The sanitizer runtime finds this function by its name, so the name and the C linkage must
  // stay. The 4 GiB request in the huge-parameters test is above the 2048 MB cap and therefore
  // gets null.
  return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}
#endif

namespace tamblorix::backup {
namespace {

namespace fs = std::filesystem;
using contracts::error::ErrorKind;
using format::BackupMode;
using format::DriveError;
using payload::Row;
using payload::TableRows;
using testing::BackupDriveTest;
using testing::kBackupPassphrase;
using testing::read_bytes;

// The restored drive's catalogue and store under a restore folder.
struct Restored {
  core::db::Db db;
  core::store::ObjectStore store;
};

// The layout here is the one a new restore folder has, with the catalogue at `drives/<drive
// id>/drive.sqlite3`. Targets made by `restore_into` are flat and cannot be opened this way.
Restored open_restored(const fs::path& folder, const format::DriveId& drive) {
  const core::paths::DrivePaths paths(folder);
  return {core::db::Db::open(paths.drive_db(drive)).value(),
          core::store::ObjectStore::open(paths.objects_dir(drive)).value()};
}

// Live files of the drive by node id text.
std::vector<contracts::ids::NodeId> live_files(core::db::Db& db) {
  // Files in the trash and deleted files are left out. Sorting by id lets the lists of two drives
  // be compared directly.
  auto ids = db.query_all(
      "SELECT id FROM nodes WHERE node_type = 'file' AND trashed_at IS NULL AND deleted_at IS "
      "NULL ORDER BY id",
      core::db::column<std::string>(0));
  std::vector<contracts::ids::NodeId> out;
  for (const auto& id : ids.value()) out.push_back(contracts::ids::NodeId::parse(id).value());
  return out;
}

class RestoreTest : public BackupDriveTest {
 protected:
  void SetUp() override {
    BackupDriveTest::SetUp();
    // A fatal assertion in the base setup only returns from that function, so without this check
    // the next line could dereference a drive that was never made.
    if (HasFatalFailure()) return;
    auto& d = *drive_;
    // Nested folders with an empty and a 9 MiB file, and an earlier version of a file.
    const auto root = core::db::root_node_id(d.db, d.session.drive_id()).value();
    const auto outer = core::nodes::create_folder(d.db, d.session, root, "Outer").value();
    const auto inner = core::nodes::create_folder(d.db, d.session, outer, "Inner").value();
    base::testing::write_file(dir_ / "scratch" / "empty", "");
    // Random content has no repeated stretches, so a lost, doubled or swapped part would show when
    // the exports are compared.
    const auto big = crypto::rng::random_bytes(9 * 1024 * 1024);
    testing::write_bytes(dir_ / "scratch" / "big", big);
    ASSERT_TRUE(core::import::import_file(d.db, d.session, d.store, inner,
                                          dir_ / "scratch" / "empty", "empty"));
    ASSERT_TRUE(core::import::import_file(d.db, d.session, d.store, inner, dir_ / "scratch" / "big",
                                          "big"));
    // Copies a current version row as its own predecessor: number one lower, time 10 lower, not
    // current. It keeps the same manifest object and wrapped key, so no further object has to be
    // stored for it.
    ASSERT_TRUE(d.db.execute(
        "INSERT INTO file_versions (id, node_id, version_number, size_bytes, content_hash, "
        "manifest_object_id, content_key_wrapped, created_at, device_id, parent_version_id, "
        "change_type, comment_encrypted, is_current, deleted_at) SELECT "
        "'1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d', node_id, version_number - 1, size_bytes, "
        "content_hash, manifest_object_id, content_key_wrapped, created_at - 10, device_id, NULL, "
        "'created', NULL, 0, NULL FROM file_versions WHERE is_current = 1 LIMIT 1"));
    // The SELECT above took whichever current row came first, so the fixed id is used to find that
    // file again. The `is_current = 1` condition keeps the older row from becoming its own parent.
    ASSERT_TRUE(d.db.execute(
        "UPDATE file_versions SET parent_version_id = '1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d', "
        "change_type = 'modified' WHERE id = (SELECT v.id FROM file_versions v JOIN "
        "file_versions o ON o.node_id = v.node_id WHERE o.id = "
        "'1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d' AND v.is_current = 1)"));
    // Made last, so that the archive holds the folders, both files and the older version. Its stem
    // `drive` is what gives the restored folders their names.
    archive_ = dir_ / "out" / "drive.txbak";
    const auto made = backup(options(archive_));
    ASSERT_TRUE(made.has_value()) << made.error().detail();
  }

  const format::DriveId& drive_id() { return drive_->session.drive_id(); }

  // The catalogue rows an archive carries, read from `db`, with the columns a restore or the
  // source's own use may change blanked.
  std::vector<TableRows> comparable(core::db::Db& db) {
    // Columns are addressed by their position in the dumped row, so a change in a table's column
    // order has to be followed here. The `device_identity` setting is dropped as a whole row,
    // because a restored drive has none.
    auto tables = testing::dump(db, drive_id());
    for (auto& t : tables) {
      for (auto& row : t.rows) {
        if (t.table == "drives") row[10] = payload::Null{};
        if (t.table == "objects") row[7] = payload::Null{};
        if (t.table == "devices") row[12] = payload::Null{};
      }
      if (t.table == "drive_settings") {
        std::erase_if(
            t.rows, [](const Row& r) { return std::get<std::string>(r[1]) == "device_identity"; });
      }
    }
    return tables;
  }

  // Unlocks the restored drive and exports every live file; each must equal the source's export.
  void expect_unlocks_and_exports_whole(const fs::path& folder) {
    // The assertions in here return only from this helper, so a caller carries on after a failure.
    // Exports need both the catalogue and the objects, so equal files show that the two were
    // restored and still fit together.
    auto restored = open_restored(folder, drive_id());
    auto session = core::lifecycle::DriveManager(restored.db)
                       .unlock(drive_id(), testing::secret(testing::kDrivePassphrase));
    ASSERT_TRUE(session.has_value()) << session.error().detail();
    const auto files = live_files(restored.db);
    ASSERT_EQ(files, live_files(drive_->db));
    // Guards against an empty pass: two equal but empty lists would satisfy the line above and
    // skip the loop.
    ASSERT_GE(files.size(), 4u);
    for (const auto& node : files) {
      const auto mine = dir_ / ("src-" + node.to_simple());
      const auto theirs = dir_ / ("dst-" + node.to_simple());
      ASSERT_TRUE(core::exporting::export_file(drive_->db, drive_->session, drive_->store, node,
                                               mine.string(), false));
      const auto exported = core::exporting::export_file(restored.db, *session, restored.store,
                                                         node, theirs.string(), false);
      ASSERT_TRUE(exported.has_value()) << exported.error().detail();
      EXPECT_EQ(read_bytes(mine), read_bytes(theirs));
    }
  }

  // Names in the archive's folder that a restore could have published.
  std::vector<std::string> restored_names() {
    // The prefix has no leading dot, so hidden staging folders such as
    // `.drive-restored.partial-...` are not counted, while `drive-restored-1` is.
    std::vector<std::string> out;
    for (const auto& name : base::testing::names_in(dir_ / "out")) {
      if (name.starts_with("drive-restored")) out.push_back(name);
    }
    return out;
  }

  // Writes an archive of `tables` sealed under the backup passphrase.
  fs::path build(std::vector<TableRows> tables, BackupMode mode,
                 const std::vector<testing::Record>& records, std::string name) {
    // Header and payload must agree, because a restore compares them; that is why the creation
    // time and the record count are used for both. The rows become JSON, are compressed, joined
    // with the records and sealed under a key derived from this header's own salt and parameters.
    // Whatever a test changes in `tables` or `records` thus arrives correctly sealed, and only
    // later checks can refuse it.
    auto header = testing::header_for(drive_id(), mode, records.size());
    const auto made = payload::Payload::create(mode, drive_id(), header.created_at, records.size(),
                                               std::move(tables))
                          .value();
    const auto json = payload::to_json(made).value();
    const auto compressed = format::compress(base::as_bytes(json)).value();
    const auto key =
        crypto::kdf::derive_key(kBackupPassphrase, header.salt, header.kdf.to_params().value())
            .value();
    const auto bytes =
        testing::build_archive(header, key.span(), testing::plaintext_stream(compressed, records));
    const auto path = dir_ / "out" / name;
    testing::write_bytes(path, bytes);
    return path;
  }

  format::Result<restore::RestoreReport> restore_into(
      const fs::path& archive, const fs::path& target,
      std::string_view passphrase = kBackupPassphrase) {
    // Replaces any earlier target, so each call needs a folder not used before to start empty. The
    // handles stay open in `target_` for the checks that follow.
    target_.emplace(Restored{core::db::Db::open(target / "drive.sqlite3").value(),
                             core::store::ObjectStore::open(target / "objects").value()});
    return restore::restore_backup(target_->db, target_->store, archive,
                                   testing::secret(passphrase));
  }

  // Looks at both halves of the target, since a failed restore that undid its rows but kept its
  // objects, or the reverse, must not pass. Call it only after `restore_into` has set the target.
  void expect_target_empty() {
    EXPECT_TRUE(core::db::list_drive_ids(target_->db).value().empty());
    EXPECT_TRUE(target_->store.stored_objects().value().empty());
  }

  fs::path archive_;
  std::optional<Restored> target_;
};

TEST_F(RestoreTest, RoundTripIntoNewFoldersUnlocksAndExportsEveryFile) {
  // The archive was made before its own "backup_created" event was appended.
  auto expected = comparable(drive_->db);
  for (auto& t : expected) {
    if (t.table == "audit_events") t.rows.pop_back();
  }
  // The same archive is restored twice to show how a name is chosen: the plain one first, then a
  // numbered one, with the first folder left alone.
  const auto first = restore::restore_to_new_folder(archive_, testing::secret(kBackupPassphrase));
  ASSERT_TRUE(first.has_value()) << first.error().detail();
  EXPECT_EQ(first->folder, dir_ / "out" / "drive-restored");
  const auto second = restore::restore_to_new_folder(archive_, testing::secret(kBackupPassphrase));
  ASSERT_TRUE(second.has_value()) << second.error().detail();
  EXPECT_EQ(second->folder, dir_ / "out" / "drive-restored-1");
  // The full listing includes hidden names, so it also shows that neither restore left its staging
  // folder.
  EXPECT_EQ(base::testing::names_in(dir_ / "out"),
            (std::set<std::string>{"drive.txbak", "drive-restored", "drive-restored-1"}));

  const auto nodes =
      drive_->db.query_one("SELECT COUNT(*) FROM nodes", core::db::column<std::int64_t>(0));
  EXPECT_EQ(first->report.nodes_restored, static_cast<std::uint64_t>(nodes.value()));
  EXPECT_EQ(first->report.objects_verified,
            core::db::list_objects(drive_->db, drive_id()).value().size());
  EXPECT_TRUE(first->report.warnings.empty());
  {
    // The scope ends the use of this catalogue before the helper below opens the same folder
    // again.
    auto restored = open_restored(first->folder, drive_id());
    EXPECT_EQ(comparable(restored.db), expected);
    // `comparable` blanks some columns and drops `device_identity`, so equality alone says nothing
    // about them; these queries check restored values directly.
    EXPECT_EQ(restored.db
                  .query_one("SELECT COUNT(*) FROM devices WHERE is_self != 0",
                             core::db::column<std::int64_t>(0))
                  .value(),
              0);
    EXPECT_EQ(restored.db
                  .query_one("SELECT COUNT(*) FROM drive_settings WHERE key = "
                             "'device_identity'",
                             core::db::column<std::int64_t>(0))
                  .value(),
              0);
    EXPECT_EQ(restored.db
                  .query_one("SELECT COUNT(*) FROM objects WHERE local_state != 'present'",
                             core::db::column<std::int64_t>(0))
                  .value(),
              0);
  }
  expect_unlocks_and_exports_whole(first->folder);
}

TEST_F(RestoreTest, KilledRestoreLeavesNoFolderOrAWholeOne) {
  // The points are listed in the order a restore is expected to reach them, and the folder becomes
  // visible only with the last. Even a committed and synced drive must stay hidden until then.
  for (const std::string point : {"restore:record", "restore:records_done", "restore:load",
                                  "restore:committed", "restore:synced", "restore:renamed"}) {
    SCOPED_TRACE(point);
    const auto exit = base::testing::run_in_child([&] {
      // SIGKILL cannot be caught, so no destructor or cleanup code runs in the child, much as in a
      // sudden crash.
      fs_.on(point, 1, 0, [] { ::raise(SIGKILL); });
      (void)restore::restore_to_new_folder(archive_, testing::secret(kBackupPassphrase), fs_);
      // Reached only if the point was never hit. The child then exits normally, `killed()` is
      // false and the test fails, so a misspelt or removed point cannot pass unnoticed.
      _exit(0);
    });
    ASSERT_TRUE(exit.killed()) << exit.describe();
    const auto names = restored_names();
    if (point == "restore:renamed") {
      ASSERT_EQ(names, std::vector<std::string>{"drive-restored"});
      expect_unlocks_and_exports_whole(dir_ / "out" / names.front());
      fs::remove_all(dir_ / "out" / names.front());
    } else {
      EXPECT_TRUE(names.empty());
    }
  }
}

// A restore killed with its drive built leaves a hidden staging folder, a whole copy of the
// drive; the next restore beside any archive in that folder, in a later run, removes it, but
// never another process's restore still building, nor folders that are not ours.
TEST_F(RestoreTest, AKilledRestoresCopyGoesWithTheNextRestoreBesideIt) {
  const auto exit = base::testing::run_in_child([&] {
    fs_.on("restore:synced", 1, 0, [] { ::raise(SIGKILL); });
    (void)restore::restore_to_new_folder(archive_, testing::secret(kBackupPassphrase), fs_);
    _exit(0);
  });
  ASSERT_TRUE(exit.killed()) << exit.describe();
  // One hidden name is expected: the staging folder of the killed restore. Its random ending is
  // not known beforehand, so the name is read from the folder.
  std::set<std::string> hidden;
  for (const auto& name : base::testing::names_in(dir_ / "out")) {
    if (name.starts_with(".")) hidden.insert(name);
  }
  ASSERT_EQ(hidden.size(), 1u);
  const std::string killed = *hidden.begin();
  EXPECT_TRUE(killed.starts_with(".drive-restored.partial-")) << killed;
  EXPECT_TRUE(fs::exists(dir_ / "out" / killed / "drives" / drive_id().to_string() /
                         "drive.sqlite3"));

  // `running` has the staging form, with 32 characters after `partial-`, but belongs to another
  // archive's stem. `foreign` shares the beginning and ends in a plain word, so the form of the
  // name has to tell it apart.
  const std::string running = ".other-restored.partial-" + std::string(32, 'c');
  const std::string foreign = ".drive-restored.partial-notes";
  for (const auto& name : {running, foreign}) fs::create_directories(dir_ / "out" / name / "x");
  // All three are given an old time, so age cannot be what spares the two that must stay.
  for (const auto& name : {killed, running, foreign}) base::testing::backdate(dir_ / "out" / name);
  const auto folder = base::posix::open_folder(dir_ / "out").value();
  // The claim marks `running` as in use and has to outlive the restore below. Dropped earlier, it
  // would leave that folder looking abandoned like the killed one.
  const auto held = base::leftovers::Claim::take(folder, running).value();

  const auto restored = restore::restore_to_new_folder(archive_, testing::secret(kBackupPassphrase));
  ASSERT_TRUE(restored.has_value()) << restored.error().detail();
  EXPECT_EQ(base::testing::names_in(dir_ / "out"),
            (std::set<std::string>{"drive.txbak", "drive-restored", foreign, running}));
}

TEST_F(RestoreTest, TwoHundredNamesTakenIsRefusedBeforeAnythingIsMade) {
  fs::create_directories(dir_ / "out" / "drive-restored");
  // With the plain name above, suffixes 1 to 99 make a hundred taken names, after which the
  // restore gives up instead of trying 100.
  for (int n = 1; n <= 99; ++n)
    fs::create_directories(dir_ / "out" / ("drive-restored-" + std::to_string(n)));
  const auto before = base::testing::names_in(dir_ / "out");
  const auto made = restore::restore_to_new_folder(archive_, testing::secret(kBackupPassphrase));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), DriveError::invalid_input("restore:target_unavailable"));
  EXPECT_EQ(base::testing::names_in(dir_ / "out"), before);
}

TEST_F(RestoreTest, FailedRestoreRemovesItsStagingFolder) {
  const auto made = restore::restore_to_new_folder(archive_, testing::secret("wrong passphrase!"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), format::integrity("backup:frame_auth"));
  // Listed in full rather than through `restored_names`, which would overlook a hidden staging
  // folder.
  EXPECT_EQ(base::testing::names_in(dir_ / "out"), std::set<std::string>{"drive.txbak"});
}

TEST_F(RestoreTest, StemsOfArchiveNames) {
  // Only the last extension is cut, so `a.b.c` gives `a.b`. A name that is nothing but a leading
  // dot and letters has no extension and stays whole. The bytes `ff fe` are not valid UTF-8, so
  // that name falls back to a fixed stem.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/d/archive.txbak", "archive"},
      {"/d/.txbak", ".txbak"},
      {"/d/archive", "archive"},
      {"/d/a.b.c", "a.b"},
      {"/d/\xff\xfe.txbak", "tamblorix"}};
  for (const auto& [path, stem] : cases) EXPECT_EQ(restore::restore_stem(path), stem) << path;
}

TEST_F(RestoreTest, WrongPassphraseAndNonEmptyTargetsChangeNothing) {
  auto report = restore_into(archive_, dir_ / "t1", "wrong passphrase!");
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), format::integrity("backup:frame_auth"));
  expect_target_empty();

  report = restore_into(archive_, dir_ / "t2");
  ASSERT_TRUE(report.has_value()) << report.error().detail();
  // Called directly, because `restore_into` would open a new target. The passphrase is wrong as
  // well, yet the error is about the target, so emptiness is checked before the archive is
  // unlocked.
  report = restore::restore_backup(target_->db, target_->store, archive_,
                                   testing::secret("wrong passphrase!"));
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), DriveError(ErrorKind::kRestoreFailed, "restore:target_not_empty"));
}

TEST_F(RestoreTest, MetadataArchiveMarksEveryObjectMissing) {
  const auto meta = dir_ / "out" / "meta.txbak";
  ASSERT_TRUE(backup(options(meta, BackupMode::kMetadata)).has_value());
  const auto report = restore_into(meta, dir_ / "t");
  ASSERT_TRUE(report.has_value()) << report.error().detail();
  const auto count = core::db::list_objects(drive_->db, drive_id()).value().size();
  // A lack of objects is a warning and not a failure, and there is one warning for all of them:
  // seven objects would give `objects_not_in_archive:7`.
  EXPECT_EQ(report->warnings,
            std::vector<std::string>{"objects_not_in_archive:" + std::to_string(count)});
  EXPECT_EQ(report->objects_verified, 0u);
  EXPECT_TRUE(target_->store.stored_objects().value().empty());
}

TEST_F(RestoreTest, AlteredHeaderTimeIsFoundAfterThePayload) {
  auto bytes = read_bytes(archive_);
  const auto parts = testing::layout(bytes);
  format::MemorySource source(bytes);
  auto header = format::read_header(source, format::kArchiveMagic).value();
  header.created_at += 1;
  format::MemorySink sink;
  ASSERT_TRUE(format::write_header(sink, format::kArchiveMagic, header));
  auto altered = std::move(sink).take();
  // The new header is followed by the original frames, byte for byte. The expected error shows
  // that these still open, so the changed time is found only by comparing it with the one in the
  // payload.
  altered.insert(altered.end(), bytes.begin() + parts.frames.front().offset, bytes.end());
  testing::write_bytes(dir_ / "out" / "altered.txbak", altered);
  const auto report = restore_into(dir_ / "out" / "altered.txbak", dir_ / "t");
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), format::integrity("backup:header_created_mismatch"));
  expect_target_empty();
}

TEST_F(RestoreTest, BadRowsAndRecordsAreRefusedAndUndone) {
  const auto tables = testing::dump(drive_->db, drive_id());
  // The position is looked up once and holds for each copy of `tables` below, since the copies
  // keep the same order.
  const auto objects_at = [&] {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if (tables[i].table == "objects") return i;
    }
    return std::size_t{0};
  }();
  std::vector<testing::Record> records;
  for (const auto& row : tables[objects_at].rows) {
    const auto id = contracts::ids::ObjectId::parse(std::get<std::string>(row[0])).value();
    // The bytes are taken from the store as they lie on disk, one record for each object row and
    // in row order.
    records.push_back({id.to_simple(), read_bytes(drive_->store.object_path(id))});
  }

  {  // A file version of a missing node.
    // A freshly generated node id matches no row. With no records in the archive, the broken
    // reference is the one thing left to refuse.
    auto broken = tables;
    for (auto& t : broken) {
      if (t.table == "file_versions")
        t.rows.front()[1] = contracts::ids::NodeId::generate().to_string();
    }
    const auto report =
        restore_into(build(broken, BackupMode::kMetadata, {}, "fk.txbak"), dir_ / "t1");
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(),
              DriveError(ErrorKind::kRestoreFailed, "restore:referential_integrity"));
    expect_target_empty();
  }
  {  // The last record altered: the objects written before it are removed again.
    // One bit is changed before sealing, so the archive itself opens and only the object's own
    // check can notice. Using the last record means that earlier objects may already be in the
    // store and must be taken out. The record carries the id in its simple form, while the error
    // gives the `to_string` form.
    auto altered = records;
    altered.back().body.back() ^= 1;
    const auto report =
        restore_into(build(tables, BackupMode::kComplete, altered, "record.txbak"), dir_ / "t2");
    ASSERT_FALSE(report.has_value());
    const auto id = contracts::ids::ObjectId::parse(altered.back().id).value();
    EXPECT_EQ(report.error(), DriveError(ErrorKind::kObjectIntegrityFailed, id.to_string()));
    expect_target_empty();
  }
  {  // An identifier that names another object than the row's id.
    auto renamed = tables;
    auto& row = renamed[objects_at].rows.front();
    row[3] = contracts::ids::ObjectId::generate().to_simple();
    const auto report =
        restore_into(build(renamed, BackupMode::kMetadata, {}, "ident.txbak"), dir_ / "t3");
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), format::integrity("backup:object_identifier"));
    expect_target_empty();
  }
  {  // The row's id in another spelling of the same id: refused, not stored as written.
    auto respelled = tables;
    auto& row = respelled[objects_at].rows.front();
    std::string upper = std::get<std::string>(row[0]);
    // The cast matters: `toupper` is undefined for negative values, which a plain `char` may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id made of digits alone has no upper-case form, and the case would then test an unchanged
    // row.
    ASSERT_NE(upper, std::get<std::string>(row[0]));
    row[0] = upper;
    const auto report =
        restore_into(build(respelled, BackupMode::kMetadata, {}, "spelling.txbak"), dir_ / "t4");
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), format::integrity("backup:object_id"));
    expect_target_empty();
  }
}

// The archive is kept tiny because the loop runs one whole restore for each of its bytes.
TEST_F(RestoreTest, EveryByteFlipOfASmallArchiveIsRefusedLeavingNoFolder) {
  // A small drive: one tiny file.
  const testing::TempDir small_dir{"backup-flip"};
  fs::create_directories(small_dir / "drive");
  // Declared after `small_dir`, so the drive is closed before its folder is removed.
  auto small = testing::create_drive(small_dir / "drive", format::DriveId::generate(),
                                     testing::kDrivePassphrase)
                   .value();
  base::testing::write_file(small_dir / "tiny", "tiny");
  const auto root = core::db::root_node_id(small.db, small.session.drive_id()).value();
  ASSERT_TRUE(core::import::import_file(small.db, small.session, small.store, root,
                                        small_dir / "tiny", "tiny"));
  const auto archive = small_dir / "small.txbak";
  ASSERT_TRUE(create::create_backup(small.session, small.db, small.store, options(archive)));
  const auto bytes = read_bytes(archive);
  // Shows that the unaltered archive restores, so the refusals below come from the flips. Its
  // folder is removed to keep the expected listing the same in each round.
  ASSERT_TRUE(restore::restore_to_new_folder(archive, testing::secret(kBackupPassphrase)));
  fs::remove_all(small_dir / "small-restored");
  // Read after the good restore, so the key derivation for the unaltered salt is not part of the
  // count.
  const auto runs_before = kdf_.runs();

  const auto flipped_path = small_dir / "flip.txbak";
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    auto flipped = bytes;
    // XOR with `ff` inverts all eight bits, so the byte is certain to change: `00` becomes `ff`
    // and `41` becomes `be`.
    flipped[at] ^= 0xff;
    testing::write_bytes(flipped_path, flipped);
    const auto made =
        restore::restore_to_new_folder(flipped_path, testing::secret(kBackupPassphrase));
    ASSERT_FALSE(made.has_value()) << "byte " << at;
    ASSERT_EQ(base::testing::names_in(small_dir.path()),
              (std::set<std::string>{"drive", "tiny", "small.txbak", "flip.txbak"}))
        << "byte " << at;
  }
  // Only flips in the salt make new keys; everything else reuses the one derivation.
  EXPECT_LE(kdf_.runs() - runs_before, 64);
}

TEST_F(RestoreTest, HugeHeaderParametersAreARefusedArchiveNotAnAbort) {
  auto header = testing::header_for(drive_id(), BackupMode::kMetadata);
  header.kdf.m_cost_kib = crypto::kdf::kMaxMemoryKib;  // 4 GiB, within the accepted range
  const auto path = dir_ / "out" / "huge.txbak";
  // The frames are sealed under a fixed key that the passphrase does not yield. This does not
  // matter here, as the restore must stop at the derivation, before it opens any frame.
  testing::write_bytes(path, testing::build_archive(header, testing::fixed_key().span(),
                                                    testing::plaintext_stream(base::Bytes{1}, {})));
  const auto exit = base::testing::run_in_child([&] {
#if !defined(__SANITIZE_ADDRESS__)
    // The child gets 3 GiB of address space, so the 4 GiB derivation cannot get its memory.
    // Lowering the hard limit cannot be undone without privileges, which is why this happens in a
    // child.
    const rlimit limit{3ULL << 30, 3ULL << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
#endif
    const auto made = restore::restore_to_new_folder(path, testing::secret(kBackupPassphrase));
    if (made.has_value()) _exit(1);
    // The exit code tells the outcomes apart: 0 for the expected refusal, 1 for a restore that
    // succeeded, 2 for another error and 3 for a limit that could not be set.
    _exit(made.error() == format::integrity("backup:kdf") ? 0 : 2);
  });
  EXPECT_EQ(exit, (base::testing::ChildExit{0, 0}));
  EXPECT_EQ(base::testing::names_in(dir_ / "out"),
            (std::set<std::string>{"drive.txbak", "huge.txbak"}));
}

TEST_F(RestoreTest, GoldenArchivesRestoreAndUnlock) {
  // These archives are read from stored files rather than written during the run, so a format
  // change made alike in writer and reader would still be noticed here.
  const fs::path golden = fs::path(TAMBLORIX_TEST_DATA_DIR) / "golden";
  for (const std::string name : {"metadata", "complete"}) {
    SCOPED_TRACE(name);
    // The restored folder appears beside the archive, so working on a copy keeps the test data
    // folder unchanged.
    fs::copy_file(golden / (name + ".txbak"), dir_ / "out" / (name + ".txbak"));
    const auto header = format::inspect_backup(dir_ / "out" / (name + ".txbak")).value();
    const auto made = restore::restore_to_new_folder(dir_ / "out" / (name + ".txbak"),
                                                     testing::secret("golden drive passphrase"));
    ASSERT_TRUE(made.has_value()) << made.error().detail();
    EXPECT_EQ(made->folder, dir_ / "out" / (name + "-restored"));
    // The drive id comes from the archive's header, as these drives are not the fixture's. The
    // archive and the drive inside it also have separate passphrases, one for the restore and one
    // for the unlock.
    auto restored = open_restored(made->folder, header.drive_id);
    EXPECT_TRUE(core::lifecycle::DriveManager(restored.db)
                    .unlock(header.drive_id, testing::secret(testing::kDrivePassphrase))
                    .has_value());
  }
}

}  // namespace
}  // namespace tamblorix::backup
