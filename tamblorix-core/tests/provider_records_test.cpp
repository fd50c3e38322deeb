/*
 * Checks that the primary mark on providers and the default provider stored on their drive change
 * together, and that health results stay apart from both. Tests insert drives and providers, call
 * one operation and read the rows back. Rows that should stay untouched, in the same drive or
 * another, are read as well to catch an update that reaches too far.
 */
#include "tamblorix/core/provider_records.hpp"

#include <gtest/gtest.h>

#include "tamblorix/core/drive_records.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::ProviderType;
using contracts::ids::DriveId;
using contracts::ids::ProviderId;

class ProviderRecords : public testing::CatalogueTest {
 protected:
  // Both times start at 100, so that a later stamp such as 200 shows which operation touched the
  // row.
  ProviderRow add_provider(const DriveId& drive, bool primary) {
    ProviderRow row{.id = ProviderId::generate(),
                    .drive_id = drive,
                    .provider_type = ProviderType::kLocalFolder,
                    .is_primary = primary,
                    .created_at = 100,
                    .updated_at = 100};
    EXPECT_TRUE(insert_provider(db(), row));
    return row;
  }

  // A failed query or a missing row marks the test failed and returns a default row, so nothing
  // empty is dereferenced.
  ProviderRow provider(const ProviderId& id) {
    auto row = get_provider(db(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : ProviderRow{};
  }

  DriveRow drive(const DriveId& id) {
    auto row = get_drive(db(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : DriveRow{};
  }
};

TEST_F(ProviderRecords, SetPrimaryMovesTheMarkAndTheDefaultWithinOneDrive) {
  const DriveRow mine = add_drive();
  const DriveRow other = add_drive();
  const ProviderRow first = add_provider(mine.id, true);
  const ProviderRow second = add_provider(mine.id, false);
  const ProviderRow elsewhere = add_provider(other.id, true);
  // The other drive is stamped 150 beforehand; if the next call, at 200, leaked across drives, its
  // updated_at would show it.
  ASSERT_TRUE(set_primary_provider(db(), other.id, elsewhere.id, 150));

  ASSERT_TRUE(set_primary_provider(db(), mine.id, second.id, 200));

  EXPECT_FALSE(provider(first.id).is_primary);
  // Losing the mark counts as a change to the provider, so its time moves from 100 to 200.
  EXPECT_EQ(provider(first.id).updated_at, 200);
  EXPECT_TRUE(provider(second.id).is_primary);
  EXPECT_EQ(drive(mine.id).default_provider_id, second.id);
  EXPECT_EQ(drive(mine.id).updated_at, 200);
  EXPECT_TRUE(provider(elsewhere.id).is_primary);
  EXPECT_EQ(provider(elsewhere.id).updated_at, 150);
  EXPECT_EQ(drive(other.id).default_provider_id, elsewhere.id);
}

TEST_F(ProviderRecords, DeleteForgetsTheDefaultOnlyWhenItWasThatProvider) {
  const DriveRow mine = add_drive();
  const ProviderRow kept = add_provider(mine.id, true);
  const ProviderRow dropped = add_provider(mine.id, false);
  ASSERT_TRUE(set_primary_provider(db(), mine.id, kept.id, 200));

  ASSERT_TRUE(delete_provider(db(), mine.id, dropped.id));
  EXPECT_EQ(drive(mine.id).default_provider_id, kept.id);
  auto gone = get_provider(db(), dropped.id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  // Now the default itself goes. The drive must not keep an id without a row, and the schema has
  // no foreign key on default_provider_id that would clear it.
  ASSERT_TRUE(delete_provider(db(), mine.id, kept.id));
  EXPECT_EQ(drive(mine.id).default_provider_id, std::nullopt);
  // An unknown provider changes nothing.
  EXPECT_TRUE(delete_provider(db(), mine.id, ProviderId::generate()));
}

TEST_F(ProviderRecords, HealthIsRecordedOnTheOneProvider) {
  const DriveRow mine = add_drive();
  const ProviderRow checked = add_provider(mine.id, true);
  const ProviderRow untouched = add_provider(mine.id, false);

  ASSERT_TRUE(record_provider_health(db(), checked.id, "auth_failed", 300));
  ASSERT_TRUE(record_provider_health(db(), checked.id, "healthy", 400));

  EXPECT_EQ(provider(checked.id).last_health_status, "healthy");
  EXPECT_EQ(provider(checked.id).last_health_check_at, 400);
  // A health check is not an edit: updated_at stays at 100, while the second result replaces the
  // first.
  EXPECT_EQ(provider(checked.id).updated_at, 100);
  EXPECT_EQ(provider(untouched.id).last_health_status, std::nullopt);
  EXPECT_EQ(provider(untouched.id).last_health_check_at, std::nullopt);
}

}  // namespace
}  // namespace tamblorix::core::db
