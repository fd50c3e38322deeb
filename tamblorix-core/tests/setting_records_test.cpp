/*
 * Exercises the per-drive settings functions on a real catalogue database, with two drives so that
 * a query that ignores the drive shows up as a wrong result. Tests write through put and read back
 * through get, has and under, which turn a database error into a recorded failure plus an empty
 * answer. SQL is used directly where a test needs the stored time or has to plant a value of the
 * wrong type.
 */
#include "tamblorix/core/setting_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::ids::DriveId;
using testing::bytes;
using ::testing::ElementsAre;

class SettingRecords : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
    other_ = add_drive().id;
  }

  // The outer result carries a database error, the inner optional a missing key. An error also
  // comes back as nullopt, but by then the test has been marked as failed.
  std::optional<SettingValue> get(const DriveId& drive, std::string_view key) {
    auto got = get_setting(db(), drive, key);
    EXPECT_TRUE(got) << got.error().detail();
    return got ? *got : std::nullopt;
  }

  bool has(const DriveId& drive, std::string_view key) {
    auto got = has_setting(db(), drive, key);
    EXPECT_TRUE(got) << got.error().detail();
    return got && *got;
  }

  // A fatal check here leaves just this helper, not the calling test, which runs on with the
  // failure recorded.
  void put(const DriveId& drive, std::string_view key, std::optional<std::string> json,
           std::optional<Bytes> sealed = std::nullopt, std::int64_t at = 100) {
    auto done = put_setting(db(), drive, key, json, sealed, at);
    ASSERT_TRUE(done) << done.error().detail();
  }

  std::int64_t updated_at(const DriveId& drive, std::string_view key) {
    return db()
        .query_one("SELECT updated_at FROM drive_settings WHERE drive_id = ?1 AND key = ?2",
                   column<std::int64_t>(0), drive, key)
        .value();
  }

  std::vector<SettingJson> under(const DriveId& drive, std::string_view prefix) {
    auto listed = list_settings_with_prefix(db(), drive, prefix);
    EXPECT_TRUE(listed) << listed.error().detail();
    return listed ? *listed : std::vector<SettingJson>{};
  }

  DriveId drive_;
  DriveId other_;
};

TEST_F(SettingRecords, ValuesRoundTripPerDriveAndKey) {
  // "neither" is a row with both columns null. It must read back as a present but empty value,
  // which differs from the nullopt of a missing key.
  const struct {
    std::string key;
    SettingValue value;
  } cases[] = {
      {"json", {.value_json = "[3,3]"}},
      {"sealed", {.value_encrypted = bytes("sealed-seeds")}},
      {"both", {.value_json = "1", .value_encrypted = bytes("x")}},
      {"neither", {}},
  };
  for (const auto& c : cases) put(drive_, c.key, c.value.value_json, c.value.value_encrypted);

  for (const auto& c : cases) {
    EXPECT_EQ(get(drive_, c.key), c.value) << c.key;
    EXPECT_TRUE(has(drive_, c.key)) << c.key;
    EXPECT_EQ(get(other_, c.key), std::nullopt) << c.key;
    EXPECT_FALSE(has(other_, c.key)) << c.key;
  }
  EXPECT_EQ(get(drive_, "missing"), std::nullopt);
  EXPECT_FALSE(has(drive_, "missing"));
}

TEST_F(SettingRecords, PutReplacesBothValuesAndTheTime) {
  put(drive_, "k", "1", bytes("old"), 100);
  // Passing no sealed bytes has to clear "old"; an update that skipped absent values would keep it
  // and fail the next check.
  put(drive_, "k", "2", std::nullopt, 250);
  EXPECT_EQ(get(drive_, "k"), (SettingValue{.value_json = "2"}));
  EXPECT_EQ(updated_at(drive_, "k"), 250);

  put(drive_, "k", std::nullopt, bytes("new"), 300);
  EXPECT_EQ(get(drive_, "k"), (SettingValue{.value_encrypted = bytes("new")}));
  EXPECT_EQ(updated_at(drive_, "k"), 300);
}

TEST_F(SettingRecords, DeleteRemovesOnlyThatKeyOfThatDrive) {
  put(drive_, "gone", "1");
  put(drive_, "kept", "2");
  put(other_, "gone", "3");

  ASSERT_TRUE(delete_setting(db(), drive_, "gone"));
  EXPECT_FALSE(has(drive_, "gone"));
  EXPECT_TRUE(has(drive_, "kept"));
  EXPECT_TRUE(has(other_, "gone"));
  EXPECT_TRUE(delete_setting(db(), drive_, "gone")) << "a missing key is no error";
}

TEST_F(SettingRecords, PrefixListingMatchesWholeCharactersInKeyOrder) {
  // Written b before a, so insertion order cannot pass for key order.
  put(drive_, "gap:b", "2");
  put(drive_, "gap:a", std::nullopt, bytes("sealed"));
  put(drive_, "gap", "short");
  put(drive_, "gapx", "no colon");
  put(drive_, "other", "3");
  put(drive_, "é:1", "accent");
  put(other_, "gap:c", "other drive");

  // "gap:a" holds sealed bytes alone and is still listed, without JSON. "gap" is shorter than the
  // prefix and "gapx" differs in its fourth character, so neither matches.
  EXPECT_THAT(under(drive_, "gap:"),
              ElementsAre(SettingJson{"gap:a", std::nullopt}, SettingJson{"gap:b", "2"}));
  EXPECT_THAT(under(drive_, "é:"), ElementsAre(SettingJson{"é:1", "accent"}));
  // The first byte of "é" alone is not a prefix of it.
  EXPECT_THAT(under(drive_, std::string_view("\xc3", 1)), ElementsAre());
  // An empty prefix matches all six keys of this drive and still leaves out "gap:c" of the other.
  EXPECT_EQ(under(drive_, "").size(), 6u);
}

TEST_F(SettingRecords, ReadsAreStrictOnlyAboutTheColumnsTheyRead) {
  put(drive_, "gap:1", "1");
  // Puts text where bytes are expected. Listing and the existence check do not decode that column,
  // so they still work.
  sql("UPDATE drive_settings SET value_encrypted = 'text, not bytes'");
  EXPECT_THAT(under(drive_, "gap:"), ElementsAre(SettingJson{"gap:1", "1"}));
  EXPECT_TRUE(has(drive_, "gap:1"));

  // Reading the full value does decode it, and reports an error instead of passing the row off as
  // missing.
  const auto strict = get_setting(db(), drive_, "gap:1");
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().detail(), "db:row_decode");
}

}  // namespace
}  // namespace tamblorix::core::db
