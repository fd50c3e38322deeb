/*
 * Follows a drive from unlocking to journalling, against a real folder and its catalogue database.
 * open_session unlocks the drive and creates or loads the device identity; the journal hooks exist
 * only while that identity does, and are handed to the core calls that change the tree. Row counts
 * in devices, drive_settings and sync_journal show what was really stored, beyond what the calls
 * returned.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.hpp"
#include "tamblorix/app/handlers/content.hpp"
#include "tamblorix/app/handlers/drive.hpp"
#include "tamblorix/app/handlers/nodes.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::handlers {
namespace {

using contracts::error::ErrorKind;
using Kind = sync::engine::LocalChange::Kind;
using testing::DriveFolder;

// Reads column 0 of a single row as an integer, so the SQL has to be an aggregate such as
// COUNT(*).
std::int64_t count(core::db::Db& db, std::string_view sql) {
  return must(db.query_one(sql, core::db::column<std::int64_t>(0)), "count");
}

// GoogleTest builds a new fixture for each test, so each one starts with its own drive folder and
// no stored identity.
class OpenSession : public ::testing::Test {
 public:
  state::Drive opened() { return must(state::Drive::open(folder_.path(), folder_.id()), "open"); }
  // Clears only what is held in memory. The catalogue stays open with its rows, so the next
  // open_session meets the identity stored earlier.
  static void lock(state::Drive& drive) {
    drive.session.reset();
    drive.identity.reset();
  }

  DriveFolder folder_;
};

TEST_F(OpenSession, CreatesTheIdentityOnceAndLoadsItAfterwards) {
  auto drive = opened();
  const auto first = drive::open_session(drive, core::testing::passphrase());
  ASSERT_TRUE(first.has_value());
  // The result has two levels: the outer error means the drive stayed locked, while an inner value
  // is a sync error from a drive that did unlock but has no usable identity. Empty inside means
  // both steps worked.
  EXPECT_FALSE(first->has_value());
  ASSERT_TRUE(drive.unlocked());
  ASSERT_TRUE(drive.identity.has_value());
  const auto device = drive.identity->device_id();

  lock(drive);
  const auto again = drive::open_session(drive, core::testing::passphrase());
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(again->has_value());
  // The same device id and a single devices row show that the identity was loaded, not made again.
  EXPECT_EQ(drive.identity->device_id(), device);
  EXPECT_EQ(count(drive.catalogue, "SELECT COUNT(*) FROM devices"), 1);
}

TEST_F(OpenSession, AWrongPassphraseLeavesTheDriveLockedWithoutAnIdentity) {
  auto drive = opened();
  const auto refused = drive::open_session(drive, core::testing::passphrase("wrong passphrase"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kInvalidPassphrase);
  EXPECT_FALSE(drive.unlocked());
  EXPECT_FALSE(drive.identity.has_value());
  EXPECT_EQ(count(drive.catalogue, "SELECT COUNT(*) FROM devices"), 0);
}

TEST_F(OpenSession, ADamagedIdentityUnlocksWithoutOneAndKeepsWhatIsStored) {
  auto drive = opened();
  ASSERT_TRUE(drive::open_session(drive, core::testing::passphrase()).has_value());
  lock(drive);
  // Replaces the stored identity with zero bytes but keeps its row, so the next unlock finds an
  // identity it cannot decrypt instead of finding none.
  ASSERT_TRUE(drive.catalogue.execute_batch(
      "UPDATE drive_settings SET value_encrypted = zeroblob(150) WHERE key = 'device_identity'"));

  const auto opened_again = drive::open_session(drive, core::testing::passphrase());
  ASSERT_TRUE(opened_again.has_value());
  ASSERT_TRUE(opened_again->has_value());
  EXPECT_EQ(opened_again->value().kind(), sync::error::ErrorKind::kCrypto);
  EXPECT_TRUE(drive.unlocked());
  EXPECT_FALSE(drive.identity.has_value());
  // Empty hooks let tree changes and imports go ahead unjournalled when there is no identity.
  EXPECT_FALSE(nodes::journal_hook(drive, Kind::kNodeCreated));
  EXPECT_FALSE(content::journal_import_hook(drive));
  // The damaged identity is not replaced: a new one would have added a second device.
  EXPECT_EQ(count(drive.catalogue, "SELECT COUNT(*) FROM devices"), 1);
  EXPECT_EQ(
      count(drive.catalogue, "SELECT COUNT(*) FROM drive_settings WHERE key = 'device_identity'"),
      1);
}

TEST_F(OpenSession, TreeChangesAndImportsJournalOnlyWithAnIdentity) {
  core::testing::LogCapture log;
  auto drive = opened();
  const auto root = must(core::db::root_node_id(drive.catalogue, drive.id), "root");
  EXPECT_FALSE(nodes::journal_hook(drive, Kind::kNodeCreated));  // locked

  ASSERT_TRUE(drive::open_session(drive, core::testing::passphrase()).has_value());
  const auto own = "SELECT COUNT(*) FROM sync_journal";
  ASSERT_TRUE(core::nodes::create_folder(drive.catalogue, *drive.session, root, "a",
                                         nodes::journal_hook(drive, Kind::kNodeCreated)));
  EXPECT_EQ(count(drive.catalogue, own), 1);

  const auto source = folder_.path() / "f.txt";
  base::testing::write_file(source, "contents");
  const auto file =
      must(core::import::import_file(drive.catalogue, *drive.session, drive.store, root, source,
                                     "f.txt", content::journal_import_hook(drive)),
           "import");
  // One entry from the folder plus two from the import, for its node and its version.
  EXPECT_EQ(count(drive.catalogue, own), 3);

  // The after-commit forms log their failures and go on.
  nodes::journal(drive, sync::engine::LocalChange::of_node(Kind::kNodeTrashed,
                                                           contracts::ids::NodeId::generate()));
  // The node is real but the version id is freshly generated, so the first of the two entries
  // succeeds and the second fails.
  content::journal_import(drive, file.node_id, contracts::ids::VersionId::generate());
  // 3 + 0 + 1: the trashed node does not exist and adds nothing, and the import adds its node
  // entry alone.
  EXPECT_EQ(count(drive.catalogue, own), 4);  // the import's node entry stays
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines,
                              "warning local change was not journalled "
                              "code=missing_local_row"),
            lines.end());
  EXPECT_NE(std::ranges::find(lines, "warning import was not journalled code=missing_local_row"),
            lines.end());
}

}  // namespace
}  // namespace tamblorix::app::handlers
