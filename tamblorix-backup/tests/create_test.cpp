/*
 * Runs create_backup against a populated drive and checks three things: which requests it refuses,
 * what a finished archive holds in each mode, and what is left in the destination folder when
 * something goes wrong. Backups go into the fixture's out folder, whose names are compared
 * afterwards, and finished archives are read back with the passphrase. Failures are brought about
 * from outside the writer: by faults in the file system, damaged object files, a file-size limit,
 * a killed child process and an SQL trigger.
 */
#include "tamblorix/backup/create.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "backup_fixture.hpp"
#include "tamblorix/backup/testing/archive_kit.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"

namespace tamblorix::backup {
namespace {

namespace fs = std::filesystem;
using contracts::error::ErrorKind;
using format::BackupMode;
using format::DriveError;
using testing::BackupDriveTest;
using testing::kBackupPassphrase;
using testing::read_bytes;

// Adds the drive's object rows and the names in the out folder to the fixture. Both are read
// afresh on each call, so a test sees the state at that moment.
class CreateTest : public BackupDriveTest {
 protected:
  std::vector<core::db::ObjectRow> objects() {
    return core::db::list_objects(drive_->db, drive_->session.drive_id()).value();
  }
  std::set<std::string> out_names() { return base::testing::names_in(dir_ / "out"); }
};

TEST_F(CreateTest, RefusesBadRequestsInOrderAndWritesNothing) {
  // The link's target does not exist, so a check that follows links would find the destination
  // free. The link itself has to be noticed.
  fs::create_symlink(dir_ / "nowhere", dir_ / "out" / "link");
  fs::create_directories(dir_ / "out" / "folder");
  const auto before = out_names();
  struct Case {
    std::string name;
    std::function<void(create::BackupOptions&)> change;
    DriveError expected;
  };
  const std::vector<Case> cases = {
      {"parameters before passphrase",
       [](auto& o) {
         // Both fields are bad here, and the expected error names the parameters, which fixes the
         // order of the two checks.
         o.kdf.m_cost_kib = 8191;
         o.passphrase = testing::secret("short");
       },
       DriveError::invalid_input("backup:kdf_params_rejected")},
      {"65 lanes", [](auto& o) { o.kdf.p_cost = 65; },
       DriveError::invalid_input("backup:kdf_params_rejected")},
      {"11 bytes", [](auto& o) { o.passphrase = testing::secret("elevenbytes"); },
       DriveError::invalid_input("backup:passphrase_too_short")},
      {"dangling link", [&](auto& o) { o.destination = dir_ / "out" / "link"; },
       DriveError::invalid_input("backup:destination_is_symlink")},
      {"folder", [&](auto& o) { o.destination = dir_ / "out" / "folder"; },
       DriveError::invalid_input("backup:destination_exists")},
      {"folder mode without folder", [](auto& o) { o.mode = BackupMode::kFolder; },
       DriveError::invalid_input("backup:folder_required")},
      {"unknown folder",
       [](auto& o) {
         // A fresh id is well formed but belongs to no node, so the request gets past the check
         // for a folder being given and fails at the lookup.
         o.mode = BackupMode::kFolder;
         o.folder = contracts::ids::NodeId::generate();
       },
       DriveError::invalid_input("backup:folder_not_found")},
      {"folder with complete", [](auto& o) { o.folder = contracts::ids::NodeId::generate(); },
       DriveError::invalid_input("backup:folder_not_applicable")},
      {"missing folder", [&](auto& o) { o.destination = dir_ / "out" / "gone" / "a.txbak"; },
       DriveError::invalid_input("backup:destination_directory_missing")},
  };
  for (const auto& c : cases) {
    // The options are built again for each case, so one case's change cannot reach the next.
    auto opts = options(dir_ / "out" / "a.txbak");
    c.change(opts);
    const auto made = backup(std::move(opts));
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error(), c.expected) << c.name << ": " << made.error().detail();
  }
  // This has to come before the backup below, which does write a file.
  EXPECT_EQ(out_names(), before);
  // Twelve bytes are enough.
  auto opts = options(dir_ / "out" / "a.txbak", BackupMode::kMetadata);
  opts.passphrase = testing::secret("twelve bytes");
  EXPECT_TRUE(backup(std::move(opts)).has_value());
}

TEST_F(CreateTest, CompleteArchiveHoldsEveryPresentObjectAndIsAudited) {
  // A default provider is never archived; one object whose file is gone is left out silently.
  ASSERT_TRUE(drive_->db.execute(
      "INSERT INTO providers (id, drive_id, provider_type, created_at, updated_at) VALUES "
      "('0f0e0d0c-0b0a-4908-8706-050403020100', ?1, 'test_memory', 1, 1)",
      drive_->session.drive_id().to_string()));
  ASSERT_TRUE(
      drive_->db.execute("UPDATE drives SET default_provider_id = "
                         "'0f0e0d0c-0b0a-4908-8706-050403020100'"));
  auto rows = objects();
  // With one file removed, at least two records remain, so the ordering check further down has
  // something to compare.
  ASSERT_GE(rows.size(), 3u);
  // Just the file goes; the row stays in the database. With three rows the archive should hold two
  // records, while its objects table still lists three.
  fs::remove(drive_->store.object_path(rows[1].id));

  const auto path = dir_ / "out" / "a.txbak";
  const auto made = backup(options(path));
  ASSERT_TRUE(made.has_value()) << made.error().detail();
  EXPECT_EQ(made->bytes, fs::file_size(path));
  EXPECT_EQ(made->objects, rows.size() - 1);
  EXPECT_EQ(made->tables, 12u);
  EXPECT_EQ(out_names(), std::set<std::string>{"a.txbak"});

  const auto read = testing::read_archive_with_passphrase(read_bytes(path), kBackupPassphrase);
  ASSERT_TRUE(read.has_value()) << read.error().detail();
  EXPECT_EQ(read->header.chunk_count, rows.size() - 1);
  EXPECT_EQ(read->payload.object_count, rows.size() - 1);
  EXPECT_EQ(read->payload.rows("objects")->size(), rows.size());
  std::vector<std::string> ids;
  for (const auto& [head, body] : read->records) {
    ids.push_back(head.id);
    const auto id = contracts::ids::ObjectId::parse(head.id).value();
    // A record's body must equal the stored file byte for byte.
    EXPECT_EQ(body, read_bytes(drive_->store.object_path(id)));
  }
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // Records carry ids in the to_simple form. Any other spelling would count zero even if the
  // object had been archived.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), rows[1].id.to_simple()), 0);
  // Null is expected although the UPDATE above gave the drive a provider.
  EXPECT_EQ(std::get<payload::Null>(read->payload.rows("drives")->front()[10]), payload::Null{});

  // The highest rowid is the newest event, and joining the two columns lets a single-column read
  // return both.
  const auto last = drive_->db.query_one(
      "SELECT event_type || '|' || summary FROM audit_events ORDER BY rowid DESC LIMIT 1",
      core::db::column<std::string>(0));
  EXPECT_EQ(last.value(), "backup_created|encrypted backup created");
}

// Even under the loosest file-creation mask the archive is its owner's alone.
TEST_F(CreateTest, ArchiveIsReadableByItsOwnerOnly) {
  const auto path = dir_ / "out" / "private.txbak";
  // The mask belongs to the whole process, so it is put back straight after the backup, before an
  // assertion can leave the test.
  const mode_t previous = ::umask(0);
  const auto made = backup(options(path));
  ::umask(previous);
  ASSERT_TRUE(made.has_value()) << made.error().detail();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(CreateTest, MetadataAndFolderModesChooseTheirObjects) {
  const auto meta = dir_ / "out" / "meta.txbak";
  ASSERT_TRUE(backup(options(meta, BackupMode::kMetadata)).has_value());
  const auto read = testing::read_archive_with_passphrase(read_bytes(meta), kBackupPassphrase);
  ASSERT_TRUE(read.has_value());
  // The header leaves the count out altogether in this mode, while the payload states zero.
  EXPECT_FALSE(read->header.chunk_count.has_value());
  EXPECT_EQ(read->payload.object_count, 0u);
  EXPECT_TRUE(read->records.empty());

  // Ids differ from run to run, so Documents is looked up by its state: the root has no parent and
  // the other folder is trashed.
  const auto documents = drive_->db.query_one(
      "SELECT id FROM nodes WHERE node_type = 'folder' AND parent_id IS NOT NULL AND trashed_at "
      "IS NULL",
      core::db::column<std::string>(0));
  ASSERT_TRUE(documents.has_value());
  const auto node = contracts::ids::NodeId::parse(*documents).value();
  auto opts = options(dir_ / "out" / "folder.txbak", BackupMode::kFolder);
  opts.folder = node;
  const auto made = backup(std::move(opts));
  ASSERT_TRUE(made.has_value()) << made.error().detail();
  // A set counts an object once even if several nodes lead to it.
  std::set<contracts::ids::ObjectId> expected;
  const auto subtree = core::db::subtree_node_ids(drive_->db, node).value();
  for (const auto& id : subtree) {
    const auto ids = core::db::object_ids_for_node(drive_->db, id).value();
    expected.insert(ids.begin(), ids.end());
  }
  EXPECT_GT(expected.size(), 0u);
  EXPECT_EQ(made->objects, expected.size());
  // photo.raw lies in the root, outside this folder. Together with the check for more than zero,
  // this rules out an archive of nothing and one of everything.
  EXPECT_LT(made->objects, objects().size());
}

TEST_F(CreateTest, OversizedOrAlteredObjectLeavesNoFile) {
  const auto rows = objects();
  const auto victim = drive_->store.object_path(rows[0].id);
  const auto original = read_bytes(victim);

  // One byte over the limit is enough. The file is grown and not rewritten, which on most file
  // systems takes up no real space.
  fs::resize_file(victim, create::kMaxObjectBytes + 1);
  auto made = backup(options(dir_ / "out" / "a.txbak"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(),
            DriveError(ErrorKind::kUnsupportedFileOperation, "backup:object_too_large"));
  EXPECT_TRUE(out_names().empty());

  auto altered = original;
  // One flipped bit in the bytes saved before the resize leaves the length right, so the size
  // check passes and the contents have to give the damage away.
  altered[altered.size() / 2] ^= 1;
  testing::write_bytes(victim, altered);
  made = backup(options(dir_ / "out" / "a.txbak"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), DriveError(ErrorKind::kObjectIntegrityFailed, rows[0].id.to_string()));
  EXPECT_TRUE(out_names().empty());
}

TEST_F(CreateTest, WriteFailuresMapAndLeaveNoFile) {
  struct Case {
    std::string point;
    int errnum;
    DriveError expected;
  };
  // A full disk has its own error kind; the others become internal errors with a name drawn from
  // the error number. EIO reads the same from write and from fsync, so the detail does not tell
  // those stages apart.
  const std::vector<Case> cases = {
      {"create:write", ENOSPC, DriveError(ErrorKind::kStorageFull)},
      {"create:write", EIO, DriveError::internal("backup:write:Uncategorized")},
      {"create:fsync", EIO, DriveError::internal("backup:write:Uncategorized")},
      {"create:rename", EXDEV, DriveError::internal("backup:write:CrossesDevices")},
  };
  for (const auto& c : cases) {
    // Faults of the case before are cleared first, so that each case meets just its own.
    fs_.clear();
    fs_.on(c.point, 1, c.errnum);
    const auto made = backup(options(dir_ / "out" / "a.txbak"));
    ASSERT_FALSE(made.has_value()) << c.point;
    EXPECT_EQ(made.error(), c.expected) << c.point << ": " << made.error().detail();
    EXPECT_TRUE(out_names().empty()) << c.point;
  }
  fs_.clear();

  // Writes that take nothing fail; writes cut short are continued.
  fs_.cap_writes([](std::string_view, std::size_t) { return std::size_t{0}; });
  // A write that accepts nothing sets no error number, and a writer that simply tried again would
  // never end.
  auto made = backup(options(dir_ / "out" / "a.txbak"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), DriveError::internal("backup:write:WriteZero"));
  EXPECT_TRUE(out_names().empty());
  // A buffer of 5000 bytes now takes seven writes: six of 777 make 4662, and the last carries 338.
  fs_.cap_writes([](std::string_view, std::size_t n) { return std::min<std::size_t>(n, 777); });
  made = backup(options(dir_ / "out" / "a.txbak"));
  ASSERT_TRUE(made.has_value()) << made.error().detail();
  // Reading the archive back shows that the pieces were joined without a gap or a repeat.
  EXPECT_TRUE(
      testing::read_archive_with_passphrase(read_bytes(dir_ / "out" / "a.txbak"), kBackupPassphrase)
          .has_value());
}

TEST_F(CreateTest, FileSizeLimitIsAWriteFailure) {
  // The limit and the signal setting apply to a whole process, and an ordinary process cannot
  // raise a hard limit again, so both are confined to a child.
  const auto exit = base::testing::run_in_child([&] {
    // Left alone, this signal would end the child at the limit. Ignored, it lets the write return
    // an error that the backup can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    // The exit code tells the parent what went wrong: 2 for no limit set, 3 for a backup that
    // succeeded, 4 for a different error and 5 for a file left behind. _exit also skips
    // destructors, so the child does not tear down the fixture it shares with the parent.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const auto made = backup(options(dir_ / "out" / "a.txbak"));
    if (made.has_value()) _exit(3);
    if (made.error() != DriveError::internal("backup:write:FileTooLarge")) _exit(4);
    _exit(out_names().empty() ? 0 : 5);
  });
  EXPECT_EQ(exit, (base::testing::ChildExit{0, 0}));
}

// A backup killed just before its rename leaves a whole archive under its temporary name; the
// next backup into that folder, in a later run, removes it, but never another process's backup
// still being written, nor files that are not ours.
TEST_F(CreateTest, AKilledBackupsFileGoesWithTheNextBackupIntoItsFolder) {
  const auto exit = base::testing::run_in_child([&] {
    // SIGKILL cannot be caught, so no cleanup code runs in the child. If the hook were never
    // reached, the child would exit normally and the killed check below would fail.
    fs_.on("create:rename", 1, 0, [] { ::raise(SIGKILL); });
    (void)backup(options(dir_ / "out" / "a.txbak"));
    _exit(0);
  });
  ASSERT_TRUE(exit.killed()) << exit.describe();
  const auto left = out_names();
  ASSERT_EQ(left.size(), 1u);
  const std::string killed = *left.begin();
  EXPECT_TRUE(killed.starts_with(".txbak-") && killed.ends_with(".tmp")) << killed;
  // A readable archive shows that the kill came after the last byte was written.
  EXPECT_TRUE(testing::read_archive_with_passphrase(read_bytes(dir_ / "out" / killed),
                                                    kBackupPassphrase)
                  .has_value());

  // This name has the full form of a temporary file, so the claim taken below is what must save
  // it. The next has the same beginning and ending but a different middle.
  const std::string running = ".txbak-" + std::string(32, 'b') + ".tmp";
  const std::string foreign = ".txbak-notes.tmp";
  for (const auto& name : {running, foreign}) base::testing::write_file(dir_ / "out" / name, "x");
  // All three are made to look old, so the two that survive do not owe it to their age.
  for (const auto& name : {killed, running, foreign}) base::testing::backdate(dir_ / "out" / name);
  const auto folder = base::posix::open_folder(dir_ / "out").value();
  // The claim stands for a backup still running in another process, and must stay alive until the
  // next backup has finished.
  const auto held = base::leftovers::Claim::take(folder, running).value();

  ASSERT_TRUE(backup(options(dir_ / "out" / "b.txbak")).has_value());
  EXPECT_EQ(out_names(), (std::set<std::string>{foreign, running, "b.txbak"}));
}

TEST_F(CreateTest, AuditFailureKeepsTheArchiveAndTwoArchivesShareNoSaltOrNonce) {
  ASSERT_TRUE(drive_->db.execute_batch(
      "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, "
      "'refused'); END"));
  const auto first = dir_ / "out" / "a.txbak";
  // The trigger refuses the audit row, so the call reports failure although the archive is already
  // in place under its final name.
  EXPECT_FALSE(backup(options(first)).has_value());
  ASSERT_TRUE(testing::read_archive_with_passphrase(read_bytes(first), kBackupPassphrase));
  // Without this the second backup would fail in the same way.
  ASSERT_TRUE(drive_->db.execute_batch("DROP TRIGGER refuse_audit"));

  const auto second = dir_ / "out" / "b.txbak";
  ASSERT_TRUE(backup(options(second)).has_value());
  const auto a = read_bytes(first);
  const auto b = read_bytes(second);
  const auto la = testing::layout(a);
  const auto lb = testing::layout(b);
  const auto ha = testing::read_archive_with_passphrase(a, kBackupPassphrase).value().header;
  const auto hb = testing::read_archive_with_passphrase(b, kBackupPassphrase).value().header;
  EXPECT_NE(ha.salt, hb.salt);
  std::set<base::Bytes> nonces;
  for (const auto* l : {&la, &lb}) {
    // Offsets in a layout count from the start of its own archive, so each layout must be paired
    // with its own bytes.
    const auto& bytes = l == &la ? a : b;
    for (const auto& frame : l->frames) {
      // Takes the 24 bytes that follow the first four of each frame.
      nonces.emplace(bytes.begin() + frame.offset + 4, bytes.begin() + frame.offset + 28);
    }
  }
  // A nonce repeated within one archive or across the two would make the set smaller: three frames
  // in each with one repeat would give five, not six.
  EXPECT_EQ(nonces.size(), la.frames.size() + lb.frames.size());
}

}  // namespace
}  // namespace tamblorix::backup
