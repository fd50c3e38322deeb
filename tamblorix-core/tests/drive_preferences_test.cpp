/*
 * Checks that set_drive_preferences stores a whole DrivePreferences value in the row of one drive.
 * The test inserts two drives, writes preferences to one and reads rows back through get_drive, so
 * the catalogue is the only link between write and check.
 */
#include "tamblorix/core/drive_preferences.hpp"

#include <gtest/gtest.h>

#include "tamblorix/core/drive_records.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::ids::DriveId;

class DrivePreferencesTest : public testing::CatalogueTest {};

TEST_F(DrivePreferencesTest, EveryPreferenceIsWrittenToTheOneDrive) {
  const DriveRow mine = add_drive();
  const DriveRow other = add_drive();
  const DrivePreferences chosen{.lock_timeout_seconds = 60,
                                .trash_retention_days = 7,
                                .local_cache_limit_bytes = 1024,
                                .sync_enabled = true,
                                .version_retention_json = R"({"keepLast":3})"};

  ASSERT_TRUE(set_drive_preferences(db(), mine.id, chosen, 500));

  auto read = get_drive(db(), mine.id);
  ASSERT_TRUE(read && *read);
  // Starting from the inserted row and changing only the expected columns makes the comparison
  // cover the untouched ones too. The time argument 500 must come back as updated_at.
  DriveRow expected = mine;
  expected.lock_timeout_seconds = 60;
  expected.trash_retention_days = 7;
  expected.local_cache_limit_bytes = 1024;
  expected.sync_enabled = true;
  expected.version_retention_json = R"({"keepLast":3})";
  expected.updated_at = 500;
  EXPECT_EQ(**read, expected);

  // Turning sync off writes it off again; other drives and unknown ids are left alone.
  DrivePreferences off = chosen;
  off.sync_enabled = false;
  ASSERT_TRUE(set_drive_preferences(db(), mine.id, off, 600));
  EXPECT_FALSE((*get_drive(db(), mine.id))->sync_enabled);
  // Compares the whole row, so even a changed updated_at would show.
  EXPECT_EQ(**get_drive(db(), other.id), other);
  EXPECT_TRUE(set_drive_preferences(db(), DriveId::generate(), chosen, 700));
}

}  // namespace
}  // namespace tamblorix::core::db
