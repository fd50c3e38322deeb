/*
 * Checks storage_usage, which adds up the encrypted sizes of one drive's objects: first all that
 * are not deleted, then those present on this device. Each object is inserted as a row only.
 */
#include "tamblorix/core/drive_usage.hpp"

#include <gtest/gtest.h>

#include "tamblorix/core/object_records.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::LocalState;

class DriveUsage : public testing::CatalogueTest {
 protected:
  void add_object(const contracts::ids::DriveId& drive, std::int64_t size, LocalState local,
                  std::optional<std::int64_t> deleted_at = std::nullopt) {
    ObjectRow row = testing::object_row(drive);
    row.encrypted_size = size;
    row.local_state = local;
    row.deleted_at = deleted_at;
    EXPECT_TRUE(insert_object(db(), row));
  }
};

TEST_F(DriveUsage, SumsTheLiveObjectsAndThoseOnThisDevice) {
  const DriveRow mine = add_drive();
  const DriveRow other = add_drive();
  // A drive without objects gives zeros, not an error.
  EXPECT_EQ(storage_usage(db(), mine.id), (StorageUsage{0, 0}));

  add_object(mine.id, 100, LocalState::kPresent);
  add_object(mine.id, 20, LocalState::kEvicted);
  add_object(mine.id, 3, LocalState::kMissing);
  add_object(mine.id, 4000, LocalState::kPresent, 50);  // deleted: counts nowhere
  add_object(other.id, 50000, LocalState::kPresent);

  // 100 + 20 + 3 = 123 live bytes, of which only the 100 are present locally. Each size fills its
  // own decimal places, so a wrong total shows which row was miscounted.
  EXPECT_EQ(storage_usage(db(), mine.id), (StorageUsage{123, 100}));
  EXPECT_EQ(storage_usage(db(), other.id), (StorageUsage{50000, 50000}));
}

}  // namespace
}  // namespace tamblorix::core::db
