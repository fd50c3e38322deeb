/*
 * Checks the ready-made unlocked drive that tests build on, and the helper that makes a session
 * from random keys. The first test runs both ways of making a drive through the same checks of
 * folder, session, root and listing, with their differences held in a table. The second unlocks a
 * created drive again through a new manager on the same database and shows that both sessions hold
 * the same keys. The last works on sessions and rows in memory, without a database.
 */
#include "tamblorix/core/testing/unlocked_drive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/nodes.hpp"

namespace tamblorix::core::testing {
namespace {

namespace fs = std::filesystem;
using contracts::enums::NodeType;
using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using contracts::ids::NodeId;

// Keeps the order in which the audit rows are listed, so comparing vectors checks the sequence of
// events as well as their types.
std::vector<std::string> event_types(UnlockedDrive& drive) {
  std::vector<std::string> types;
  for (const auto& row : must(db::list_audit_events(drive.db(), drive.id()), "reading events")) {
    types.push_back(row.event_type);
  }
  return types;
}

// count(*) gives one row even when nothing matches, so at(0) has an element and a drive without
// envelopes yields 0.
std::int64_t envelope_count(UnlockedDrive& drive) {
  const auto counts = must(drive.db().query_all(
                               "SELECT count(*) FROM key_envelopes WHERE drive_id = ?1",
                               [](const db::Row& r) { return r.get<std::int64_t>(0); }, drive.id()),
                           "counting envelopes");
  return counts.at(0);
}

TEST(UnlockedDrive, EitherWayHoldsAnUnlockedDriveWithItsRootAndStoreInItsOwnFolder) {
  using Keys = UnlockedDrive::Keys;
  // Creation with a passphrase leaves two audit events and one key envelope. Random keys leave
  // neither, so such a drive has no stored envelope to unlock it from later.
  const struct {
    Keys keys;
    const char* name;
    std::vector<std::string> events;
    std::int64_t envelopes;
  } cases[] = {
      {Keys::kCreated, "created", {"drive_created", "unlock_succeeded"}, 1},
      {Keys::kRandom, "random keys", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the inner block so that the path outlives the drive, whose destruction must
    // remove the folder.
    fs::path dir;
    {
      UnlockedDrive drive(c.keys);
      dir = drive.dir();
      EXPECT_TRUE(fs::is_regular_file(dir / "drive.sqlite3"));
      EXPECT_EQ(drive.store().root(), dir / "objects");
      EXPECT_TRUE(fs::is_directory(dir / "objects"));

      EXPECT_EQ(drive.session().drive_id(), drive.id());
      const auto row = must(db::get_drive(drive.db(), drive.id()), "reading the drive");
      ASSERT_TRUE(row.has_value());
      if (c.keys == Keys::kRandom) {
        EXPECT_EQ(row->created_at, 100);
      }
      EXPECT_EQ(event_types(drive), c.events);
      EXPECT_EQ(envelope_count(drive), c.envelopes);

      // The root is the drive's one parentless folder, its name sealed under the session's keys.
      const auto root =
          must(nodes::require_node(drive.db(), drive.session(), drive.root()), "reading the root");
      EXPECT_FALSE(root.parent_id.has_value());
      EXPECT_EQ(root.node_type, NodeType::kFolder);
      EXPECT_EQ(nodes::node_name(drive.session(), root), "/");

      // The listing opens names with the session's keys, so reading "Photos" back shows that
      // add_node sealed the name under those same keys.
      const NodeId photos = drive.add_node(drive.root(), NodeType::kFolder, "Photos");
      const auto listing =
          must(nodes::list_children(drive.db(), drive.session(), drive.root()), "listing");
      ASSERT_EQ(listing.entries.size(), 1u);
      EXPECT_EQ(listing.entries[0].id, photos);
      EXPECT_EQ(listing.entries[0].name, "Photos");
    }
    EXPECT_FALSE(fs::exists(dir));
  }
}

TEST(UnlockedDrive, ACreatedDriveUnlocksAgainWithItsPassphraseOnly) {
  // Built without arguments, the drive is one that has a passphrase, and passphrase() without
  // arguments gives the matching one.
  UnlockedDrive drive;
  lifecycle::DriveManager manager(drive.db());
  auto wrong = manager.unlock(drive.id(), passphrase("not the passphrase"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), ErrorKind::kInvalidPassphrase);

  auto again = manager.unlock(drive.id(), passphrase());
  ASSERT_TRUE(again) << again.error().detail();
  // The same keys: what the fixture's session wraps, the new session opens.
  const std::string node = NodeId::generate().to_string();
  const auto made = must(drive.session().keyring().new_node_key(node), "making a node key");
  const auto opened = again->keyring().unwrap_node_key(node, made.wrapped);
  ASSERT_TRUE(opened);
  // EXPECT_TRUE reports only the expression on failure, whereas EXPECT_EQ would also print both
  // operands, which are keys here.
  EXPECT_TRUE(*opened == made.key);
}

TEST(RandomSession, MakesFreshKeysBoundToTheDriveAndSealsNodesUnderThem) {
  const DriveId drive = DriveId::generate();
  const auto one = random_session(drive, 7);
  const auto two = random_session(drive);
  EXPECT_EQ(one.drive_id(), drive);
  EXPECT_EQ(one.keyring().drive_id(), drive.to_string());
  EXPECT_EQ(one.unlocked_at(), 7);
  EXPECT_EQ(two.unlocked_at(), 100);
  // Search tokens depend on the session's keys, so different tokens for the same text show that
  // the two sessions do not share them.
  EXPECT_NE(must(nodes::search_token(one.keyring(), "x"), "hashing"),
            must(nodes::search_token(two.keyring(), "x"), "hashing"));

  const NodeId parent = NodeId::generate();
  const auto row = sealed_node_row(one, parent, NodeType::kFile, "notes.txt", 5);
  EXPECT_EQ(row.drive_id, drive);
  EXPECT_EQ(row.parent_id, parent);
  EXPECT_EQ(row.node_type, NodeType::kFile);
  EXPECT_EQ(row.created_at, 5);
  EXPECT_EQ(row.updated_at, 5);
  // The token is repeatable for the same keys and text, which is why hashing the plain name again
  // must give the value stored in the row.
  const auto token = must(nodes::search_token(one.keyring(), "notes.txt"), "hashing");
  EXPECT_EQ(row.name_search_token, db::Bytes(token.begin(), token.end()));
  EXPECT_EQ(nodes::node_name(one, row), "notes.txt");
  EXPECT_FALSE(nodes::node_name(two, row)) << "opened under another session's keys";
  // Sealing the same name under the same parent again gives a row with a new id.
  EXPECT_NE(sealed_node_row(one, parent, NodeType::kFile, "notes.txt").id, row.id);
}

}  // namespace
}  // namespace tamblorix::core::testing
