#include "tamblorix/core/audit_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::error::ErrorKind;
using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ShareId;

class AuditRecords : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
  }

  AuditRow row(std::int64_t created_at, std::uint8_t hash_byte) const {
    return AuditRow{.id = AuditEventId::generate(),
                    .drive_id = drive_,
                    .event_type = "locked",
                    .severity = "info",
                    .summary = "drive locked",
                    .event_hash = Bytes(32, hash_byte),
                    .created_at = created_at};
  }

  std::optional<Bytes> last_hash() {
    auto hash = last_audit_hash(db(), drive_);
    EXPECT_TRUE(hash) << hash.error().detail();
    return hash ? *hash : std::nullopt;
  }

  DriveId drive_;
};

TEST_F(AuditRecords, RowsRoundTripWithEveryColumn) {
  const AuditRow bare = row(100, 1);
  AuditRow full = row(99, 2);
  full.device_id = DeviceId::generate();
  full.node_id = NodeId::generate();
  full.share_id = ShareId::generate();
  full.details_encrypted = Bytes(40, 7);
  full.previous_event_hash = bare.event_hash;
  ASSERT_TRUE(insert_audit_event(db(), bare));
  ASSERT_TRUE(insert_audit_event(db(), full));

  const auto rows = list_audit_events(db(), drive_);
  ASSERT_TRUE(rows) << rows.error().detail();
  EXPECT_EQ(*rows, (std::vector<AuditRow>{bare, full}));
}

// Insertion order decides, not time: the last row is the one inserted last even when its time
// is earlier, and rows of another drive do not count.
TEST_F(AuditRecords, LastHashFollowsInsertionOrder) {
  EXPECT_EQ(last_hash(), std::nullopt);
  ASSERT_TRUE(insert_audit_event(db(), row(200, 1)));
  ASSERT_TRUE(insert_audit_event(db(), row(100, 2)));
  AuditRow other = row(300, 3);
  other.drive_id = add_drive().id;
  ASSERT_TRUE(insert_audit_event(db(), other));

  EXPECT_EQ(last_hash(), Bytes(32, 2));
}

// Every append chains to the last hash, so finding it must not sort or read every event of the
// drive (that made appending quadratic: 10,000 imported files spent a third of their time here).
TEST_F(AuditRecords, LastHashIsFoundThroughAnIndexWithoutSorting) {
  auto plan = last_audit_hash_plan(db(), drive_);
  ASSERT_TRUE(plan) << plan.error().detail();
  EXPECT_THAT(*plan, ::testing::Contains(::testing::HasSubstr("USING INDEX idx_audit_drive ")));
  EXPECT_THAT(*plan, ::testing::Not(::testing::Contains(::testing::HasSubstr("TEMP B-TREE"))));
  EXPECT_THAT(*plan, ::testing::Not(::testing::Contains(::testing::StartsWith("SCAN"))));
}

TEST_F(AuditRecords, ListingFailsWholeOnAnIdThatIsNoUuid) {
  const AuditRow good = row(100, 1);
  ASSERT_TRUE(insert_audit_event(db(), good));
  ASSERT_TRUE(insert_audit_event(db(), row(100, 2)));
  sql("UPDATE audit_events SET node_id = 'not-a-uuid' WHERE id != '" + good.id.to_string() + "'");

  const auto rows = list_audit_events(db(), drive_);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), ErrorKind::kDriveCorrupt);
  EXPECT_EQ(rows.error().detail(), "db:row_decode");
}

}  // namespace
}  // namespace tamblorix::core::db
