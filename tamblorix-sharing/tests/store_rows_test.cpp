/*
 * Writes share rows to a real catalogue and checks what lookup, listing, activation and revocation
 * make of them. Rows are mostly compared as whole values, so a column that is dropped or swapped
 * shows up. Constraint failures come from the catalogue itself, while undecodable rows are made
 * with raw SQL that goes around the typed insert.
 */
#include "tamblorix/sharing/store_rows.hpp"

#include <gtest/gtest.h>

#include "drive_fixture.hpp"

namespace tamblorix::sharing::store_rows {
namespace {

using contracts::enums::NodeType;
using contracts::enums::SharePermission;
using contracts::enums::ShareStatus;
using contracts::enums::ShareType;
using error::ShareErrorKind;
using testing::DriveTest;

using ShareRows = DriveTest;

// An absent row is recorded as a failure and replaced by a default one, so the caller's checks
// still run without reading an empty optional.
ShareRow read(Db& db, const ShareId& id) {
  auto row = must(get_share(db, id), "reading a share");
  EXPECT_TRUE(row.has_value());
  return row.value_or(ShareRow{});
}

TEST_F(ShareRows, EveryColumnRoundTrips) {
  const auto node = add_node(root_, NodeType::kFolder);
  // The values sit at the edges: a negative time, an expiry of 9,000,000,000 that does not fit in
  // 32 bits, and an empty byte string that has to come back equal. Status and times need not
  // agree, since the insert stores them as given.
  const ShareRow full{.id = ShareId::generate(),
                      .drive_id = drive_id_,
                      .node_id = node.id,
                      .share_type = ShareType::kSharedFolder,
                      .recipient_identifier_encrypted = Bytes{1},
                      .recipient_public_key = Bytes(32, 7),
                      .permission = SharePermission::kManager,
                      .wrapped_content_key = Bytes{'{', '}'},
                      .wrapped_metadata_key = Bytes(56, 9),
                      .invitation_encrypted = Bytes{},
                      .created_at = -5,
                      .expires_at = 9'000'000'000,
                      .revoked_at = 3,
                      .last_accessed_at = 4,
                      .status = ShareStatus::kExpired};
  // Inserted first but with time 50, while full has -5. The listing below must return full first,
  // which insertion order would not give.
  const auto sparse = add_share(node.id, 50);
  ASSERT_TRUE(insert_share(db(), full));

  EXPECT_EQ(read(db(), full.id), full);
  EXPECT_EQ(read(db(), sparse.id), sparse);
  // An unknown id is a successful read without a row, whereas activation and revocation report it
  // as an error.
  EXPECT_EQ(must(get_share(db(), ShareId::generate()), "reading"), std::nullopt);
  // Oldest first.
  EXPECT_EQ(must(list_shares_for_drive(db(), drive_id_), "listing"),
            std::vector<ShareRow>({full, sparse}));
  EXPECT_TRUE(
      must(list_shares_for_drive(db(), contracts::ids::DriveId::generate()), "listing").empty());
}

TEST_F(ShareRows, AShareOfAMissingNodeIsRefusedByTheCatalogue) {
  // The drive is the fixture's own, which leaves the node as the dangling reference.
  const ShareRow row{
      .id = ShareId::generate(), .drive_id = drive_id_, .node_id = NodeId::generate()};
  auto inserted = insert_share(db(), row);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error().to_drive_error().detail(), "share:db:sqlite:787");
}

TEST_F(ShareRows, ActivationSetsStatusAndAccessTime) {
  const auto share = add_share(root_);
  ASSERT_TRUE(activate_share(db(), share.id, 200));
  const auto row = read(db(), share.id);
  EXPECT_EQ(row.status, ShareStatus::kActive);
  EXPECT_EQ(row.last_accessed_at, 200);
  EXPECT_EQ(row.revoked_at, std::nullopt);

  // An SQL update that matches no row succeeds, so the missing share has to be detected
  // separately.
  auto missing = activate_share(db(), ShareId::generate(), 200);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ShareErrorKind::kNotFound);
}

TEST_F(ShareRows, RevokingTwiceKeepsTheFirstTime) {
  const auto share = add_share(root_);
  ASSERT_TRUE(revoke_share_row(db(), share.id, 300));
  // The repeated call succeeds as well, but the time stays 300 and does not become 400.
  ASSERT_TRUE(revoke_share_row(db(), share.id, 400));
  const auto row = read(db(), share.id);
  EXPECT_EQ(row.status, ShareStatus::kRevoked);
  EXPECT_EQ(row.revoked_at, 300);

  auto missing = revoke_share_row(db(), ShareId::generate(), 300);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_drive_error().detail(), "share:not_found");
}

// Rows damaged behind the catalogue's back fail the read as a whole, with the decode text.
TEST_F(ShareRows, UndecodableRowsAreRowDecodeFailures) {
  const struct {
    const char* what;
    const char* damage;
  } cases[] = {
      {"an id that is not a UUID", "UPDATE shares SET id = 'not-a-uuid'"},
      {"an unknown share type",
       "PRAGMA ignore_check_constraints = ON; UPDATE shares SET share_type = 'public_link'; "
       "PRAGMA ignore_check_constraints = OFF"},
      {"an unknown status",
       "PRAGMA ignore_check_constraints = ON; UPDATE shares SET status = 'Active'; "
       "PRAGMA ignore_check_constraints = OFF"},
      {"NULL in a required column", "UPDATE shares SET id = NULL"},
      {"a time stored as text", "UPDATE shares SET created_at = 'yesterday'"},
  };
  for (const auto& c : cases) {
    // Starting from an empty table leaves one row per case; a row damaged earlier would make the
    // listing fail by itself.
    sql("DELETE FROM shares");
    add_share(root_);
    sql(c.damage);
    auto listed = list_shares_for_drive(db(), drive_id_);
    ASSERT_FALSE(listed) << c.what;
    EXPECT_EQ(listed.error().kind(), ShareErrorKind::kDb) << c.what;
    EXPECT_EQ(listed.error().to_drive_error().detail(), "share:db:row_decode") << c.what;
  }
}

}  // namespace
}  // namespace tamblorix::sharing::store_rows
