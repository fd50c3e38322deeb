/*
 * Runs the backup, restore and recovery commands on an unlocked drive that holds one imported
 * file, and looks at the replies, the folder they write to and the log. The fixture gathers what
 * these commands write in one folder, so a test can compare its whole listing. Restored folders
 * are then opened as data folders of their own, and a recovery package is read back to unlock the
 * drive's stored keys. The manual clock is moved before a command so that its timestamps can be
 * told from earlier ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "open_drive_commands.hpp"
#include "tamblorix/backup/testing/recovery_kit.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/crypto/hierarchy.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::kDrivePassphrase;
using testing::Reply;

// 17 characters, inside the range of 12 to 1024 that the argument test below pins down.
constexpr std::string_view kBackupPassphrase = "backup passphrase";
constexpr std::string_view kContents = "the notes";

class BackupCommands : public testing::OpenDriveCommands {
 protected:
  // The base set-up comes first, since the import is a command that needs the open drive. The
  // imported file is the one that the counts and listings below rely on.
  void SetUp() override {
    OpenDriveCommands::SetUp();
    std::filesystem::create_directories(files_.path() / "out");
    ASSERT_EQ(ok("nodes_import",
                 {{"sourcePaths", {source("notes.txt", kContents).string()}}})["imported"],
              1);
  }

  std::filesystem::path out(std::string_view name) { return files_.path() / "out" / name; }

  // This helper and the two after it return the reply unjudged, so a test can expect success or a
  // given error.
  Reply backup(const std::filesystem::path& dest, std::string_view mode = "full",
               std::string_view passphrase = kBackupPassphrase) {
    return call("backup_create",
                {{"destPath", dest.string()}, {"mode", mode}, {"backupPassphrase", passphrase}});
  }
  Reply restore(const std::filesystem::path& archive, std::string_view mode = "full",
                std::string_view passphrase = kBackupPassphrase) {
    return call("backup_restore",
                {{"archivePath", archive.string()}, {"mode", mode}, {"passphrase", passphrase}});
  }
  Reply recovery(const std::filesystem::path& dest, std::string_view passphrase) {
    return call("recovery_create",
                {{"destPath", dest.string()}, {"recoveryPassphrase", passphrase}});
  }

  // Restored folders are listed by name as well as files, without what lies in them.
  std::set<std::string> out_names() { return base::testing::names_in(files_.path() / "out"); }
};

// A restored folder used as the application data folder, its drive unlocked with the drive's own
// passphrase (the backup passphrase only opens the archive).
struct RestoredDrive {
  // EXPECT, not ASSERT: a fatal assertion returns from the function in a way a constructor does
  // not allow.
  explicit RestoredDrive(const std::filesystem::path& folder) : harness(folder, commands::table()) {
    const auto unlocked = harness.call("drive_unlock", {{"passphrase", kDrivePassphrase}});
    EXPECT_TRUE(unlocked.ok()) << unlocked.body;
  }
  json ok(std::string_view name, const json& args = json::object()) {
    const auto reply = harness.call(name, args);
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.body;
    return reply.body;
  }
  CommandHarness harness;
};

// Goes through the whole list rather than stopping at the first match, so a second marked device
// fails the test; with none marked the result is empty.
std::string self_device(const json& devices) {
  std::string self;
  for (const auto& device : devices) {
    if (device["isSelf"] == true) {
      EXPECT_TRUE(self.empty()) << "two devices marked as this one";
      self = device["id"];
    }
  }
  return self;
}

TEST_F(BackupCommands, FullAndMetadataBackupsRestoreIntoNewFoldersBesideThem) {
  const auto drive_id = ok("drive_status")["driveId"].get<std::string>();
  const auto original_self = self_device(ok("devices_list"));
  const auto file_id = ok("nodes_list")["entries"][0]["id"];

  harness_.clock().advance(60);
  const auto full = backup(out("home.txbak"));
  ASSERT_TRUE(full.ok()) << full.body;
  EXPECT_EQ(full.body["archivePath"], out("home.txbak").string());
  EXPECT_EQ(full.body["sizeBytes"], std::filesystem::file_size(out("home.txbak")));
  EXPECT_EQ(full.body["createdAt"], harness_.clock().now());
  // Making a backup counts as activity, so it moves the time from which idleness is measured.
  EXPECT_EQ(harness_.app().last_activity(), harness_.clock().now());
  const auto metadata = backup(out("meta.txbak"), "metadata_only");
  ASSERT_TRUE(metadata.ok()) << metadata.body;
  EXPECT_LT(metadata.body["sizeBytes"].get<std::uint64_t>(),
            full.body["sizeBytes"].get<std::uint64_t>());

  // Moved again, or the restore's own activity could not be told from the backup's.
  harness_.clock().advance(60);
  auto restored = restore(out("home.txbak"));
  ASSERT_TRUE(restored.ok()) << restored.body;
  // The root and the file; the file's content and manifest objects.
  EXPECT_EQ(restored.body, json::parse(R"({"mode":"full","nodesRestored":2,"versionsRestored":1,
      "objectsVerified":2,"warnings":[]})"))
      << restored.body;
  EXPECT_EQ(harness_.app().last_activity(), harness_.clock().now());
  // The same archive again takes the next name; the mode is the caller's, echoed.
  restored = restore(out("home.txbak"), "metadata_only");
  ASSERT_TRUE(restored.ok()) << restored.body;
  EXPECT_EQ(restored.body["mode"], "metadata_only");
  ASSERT_TRUE(restore(out("meta.txbak"), "metadata_only").ok());
  // Two archives and three restores: home.txbak gives home-restored, then home-restored-1 as that
  // name is taken, and meta.txbak gives meta-restored.
  EXPECT_EQ(out_names(), (std::set<std::string>{"home.txbak", "meta.txbak", "home-restored",
                                                "home-restored-1", "meta-restored"}));

  {
    RestoredDrive copy(out("home-restored"));
    EXPECT_EQ(copy.ok("drive_status")["driveId"], drive_id);
    EXPECT_EQ(testing::OpenDriveCommands::names(copy.ok("nodes_list")),
              std::vector<std::string>{"notes.txt"});
    const auto devices = copy.ok("devices_list");
    // The restored drive lists two devices and does not mark the original's as its own, while the
    // drive id above stays the same.
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_NE(self_device(devices), original_self);
    const auto exported = files_.path() / "exported.txt";
    // file_id was read from the original drive: node ids survive the restore.
    copy.ok("nodes_export",
            {{"nodeId", file_id}, {"destPath", exported.string()}, {"overwrite", false}});
    EXPECT_EQ(base::testing::read_file(exported), kContents);
  }
  {
    // Metadata only: the tree without the contents.
    RestoredDrive copy(out("meta-restored"));
    EXPECT_EQ(testing::OpenDriveCommands::names(copy.ok("nodes_list")),
              std::vector<std::string>{"notes.txt"});
    EXPECT_FALSE(copy.harness
                     .call("nodes_export", {{"nodeId", file_id},
                                            {"destPath", (files_.path() / "m.txt").string()},
                                            {"overwrite", false}})
                     .ok());
  }

  // The open drive and the data folder are as they were.
  EXPECT_EQ(base::testing::names_in(data_.path() / "drives"), std::set<std::string>{drive_id});
  EXPECT_EQ(names(ok("nodes_list")), std::vector<std::string>{"notes.txt"});

  // A wrong passphrase leaves no folder behind, and is not written to the log.
  const auto before = out_names();
  testing::LogCapture log;
  // At 25 characters this passphrase meets the length rule, so the refusal comes from reading the
  // archive and not from the argument check.
  EXPECT_EQ(restore(out("home.txbak"), "full", "not the backup passphrase").error(),
            "backup_integrity_failed backup:frame_auth");
  EXPECT_EQ(out_names(), before);
  // Without a logged line the loop below would check nothing and pass.
  ASSERT_FALSE(log.lines().empty());
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("not the backup"), std::string::npos);
}

TEST_F(BackupCommands, RecoveryPackageOpensTheDrivesKeys) {
  harness_.clock().advance(30);
  const auto made = recovery(out("drive.txrec"), "recovery passphrase");
  ASSERT_TRUE(made.ok()) << made.body;
  EXPECT_EQ(made.body, json({{"destPath", out("drive.txrec").string()},
                             {"createdAt", harness_.clock().now()}}));
  EXPECT_EQ(harness_.app().last_activity(), harness_.clock().now());

  const auto bytes = base::testing::read_file(out("drive.txrec"));
  // The view borrows the string's memory, so bytes has to live as long as the view is read.
  const base::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_FALSE(backup::testing::read_recovery_package(view, "another passphrase!"));
  auto opened = backup::testing::read_recovery_package(view, "recovery passphrase");
  ASSERT_TRUE(opened) << opened.error().detail();
  with_drive([&](state::Drive& drive) {
    std::vector<crypto::hierarchy::WrappedDomainKey> stored;
    for (const auto& row : must(core::db::load_domain_keys(drive.catalogue, drive.id), "keys")) {
      stored.push_back({row.domain, row.wrapped_key});
    }
    // The catalogue keeps the domain keys wrapped; unlocking them with the master key from the
    // package shows that it is the drive's own key. The binding comes from the session, so the
    // drive must still be unlocked here.
    EXPECT_TRUE(crypto::hierarchy::DriveKeyring::unlock(
        base::SecretBytes::copy_of(opened->master_key.span()), drive.session->binding(), stored));
  });
}

TEST_F(BackupCommands, ArgumentsAreCheckedInOrderBeforeAnythingIsWritten) {
  // 11 and 1025 lie just outside the accepted lengths, 12 and 1024 just inside.
  const std::string short_text(11, 'p');
  const std::string long_text(1025, 'p');
  const std::string shortest(12, 'p');
  const auto relative = std::string("out/x.txbak");
  // Absolute, but with a ".." step in it: refused with the same detail as a relative path.
  const auto dotted = (files_.path() / "out" / ".." / "x.txbak").string();
  // Given as an archive path further down: a directory is answered like a missing archive.
  std::filesystem::create_directories(out("folder"));

  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  // No case may create this file, because the restore rows need it missing: with a short
  // passphrase the length is reported, with a valid one the missing archive, which shows that the
  // length is checked first.
  const auto dest = out("x.txbak").string();
  const std::vector<Case> cases = {
      {"backup_create",
       {{"destPath", dest}, {"mode", "full"}, {"backupPassphrase", short_text}},
       "invalid_input backup_passphrase:too_short"},
      {"backup_create",
       {{"destPath", dest}, {"mode", "full"}, {"backupPassphrase", long_text}},
       "invalid_input backup_passphrase:too_long"},
      {"backup_create",
       {{"destPath", relative}, {"mode", "full"}, {"backupPassphrase", shortest}},
       "invalid_input backup:destination_not_absolute"},
      {"backup_create",
       {{"destPath", dotted}, {"mode", "full"}, {"backupPassphrase", shortest}},
       "invalid_input backup:destination_not_absolute"},
      {"backup_create",
       {{"destPath", dest}, {"mode", "complete"}, {"backupPassphrase", shortest}},
       "refused"},
      {"recovery_create",
       {{"destPath", dest}, {"recoveryPassphrase", short_text}},
       "invalid_input backup_passphrase:too_short"},
      {"recovery_create",
       {{"destPath", dest}, {"recoveryPassphrase", long_text}},
       "invalid_input backup_passphrase:too_long"},
      {"recovery_create",
       {{"destPath", relative}, {"recoveryPassphrase", shortest}},
       "invalid_input recovery:destination_not_absolute"},
      {"backup_restore",
       {{"archivePath", dest}, {"mode", "full"}, {"passphrase", short_text}},
       "invalid_input backup_passphrase:too_short"},
      {"backup_restore",
       {{"archivePath", relative}, {"mode", "full"}, {"passphrase", shortest}},
       "invalid_input restore:archive_not_absolute"},
      {"backup_restore",
       {{"archivePath", dest}, {"mode", "full"}, {"passphrase", shortest}},
       "invalid_input restore:archive_not_found"},
      {"backup_restore",
       {{"archivePath", out("folder").string()}, {"mode", "full"}, {"passphrase", shortest}},
       "invalid_input restore:archive_not_found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args).error(), c.expected) << c.command << " " << c.args.dump();
  }
  // Only the folder made above is left, so no refused call left a file here, not even a partial
  // one.
  EXPECT_EQ(out_names(), std::set<std::string>{"folder"});
  // The bounds themselves pass.
  EXPECT_TRUE(backup(out("short.txbak"), "full", shortest).ok());
  EXPECT_TRUE(recovery(out("long.txrec"), std::string(1024, 'p')).ok());
}

TEST_F(BackupCommands, ALockedDriveMakesNothingButStillRestores) {
  // Made while the drive is still unlocked; the restore at the end needs this archive.
  ASSERT_TRUE(backup(out("home.txbak")).ok());
  ASSERT_TRUE(ok("drive_lock").is_null());
  // The path and the passphrase are valid here, so the lock alone is the cause.
  EXPECT_EQ(backup(out("locked.txbak")).error(), "drive_locked");
  EXPECT_EQ(recovery(out("locked.txrec"), "recovery passphrase").error(), "drive_locked");
  EXPECT_EQ(out_names(), std::set<std::string>{"home.txbak"});
  // A restore needs no open drive, and never waits for the session: it completes while the
  // session is held.
  harness_.with_slot([&](state::SessionSlot&) { EXPECT_TRUE(restore(out("home.txbak")).ok()); });
  EXPECT_TRUE(std::filesystem::is_directory(out("home-restored")));
}

}  // namespace
}  // namespace tamblorix::app::commands
