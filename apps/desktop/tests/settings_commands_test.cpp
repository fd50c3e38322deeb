/*
 * Tests the settings and audit commands of an open drive by calling them by name and comparing the
 * JSON answers with the rows behind them. The tests share harness_, whose clock, event sink and
 * running application they read as well. query and execute go straight to the catalogue, to see
 * stored forms or to damage them. Steps that lock the drive, alter rows or add triggers leave
 * their effect for the steps after them, so the order within a test matters.
 */
#include <gtest/gtest.h>

#include "open_drive_commands.hpp"
#include "tamblorix/app/handlers/settings.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;

class SettingsCommands : public testing::OpenDriveCommands {};

TEST_F(SettingsCommands, DefaultsChangesAndStoredForms) {
  const auto initial = harness_.call("settings_get");
  ASSERT_TRUE(initial.ok());
  EXPECT_EQ(initial.body, json::parse(R"({"lockTimeoutSeconds":900,"trashRetentionDays":30,
      "versionRetention":{"keepLast":20,"keepDailyDays":30,"keepWeeklyWeeks":12},
      "cacheLimitBytes":10737418240,"syncEnabled":false,"uploadSlots":3,"downloadSlots":3})"));

  // Retention goes in as an array and is stored as an object: 7 becomes keepLast, the zeros the
  // daily and weekly counts. Zero is accepted for those two, while a keepLast of 0 is refused.
  const auto changed = harness_.call("settings_set", {{"lockTimeoutSeconds", 60},
                                                      {"uploadSlots", 5},
                                                      {"downloadSlots", 2},
                                                      {"versionRetention", {7, 0, 0}},
                                                      {"syncEnabled", true}});
  ASSERT_TRUE(changed.ok()) << changed.body;
  EXPECT_EQ(changed.body["lockTimeoutSeconds"], 60);
  EXPECT_EQ(changed.body["trashRetentionDays"], 30);
  EXPECT_EQ(
      query<std::string>("SELECT value_json FROM drive_settings WHERE key = 'transfer_slots'"),
      "[5,2]");
  EXPECT_EQ(query<std::string>("SELECT version_retention_json FROM drives"),
            R"({"keepLast":7,"keepDailyDays":0,"keepWeeklyWeeks":0})");
  // The new timeout must also reach the running application, because auto-lock goes by the value
  // held there.
  EXPECT_EQ(harness_.app().lock_timeout(), 60);
  const auto events = harness_.sink().recorded();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, events::kSyncStatus);
  EXPECT_EQ(events.back().payload["state"], "offline");

  // Nothing given: everything stays, only the time of the change moves.
  harness_.clock().advance(10);
  // An explicit null counts as not given, so syncEnabled stays true. The slots are written again
  // with the same [5,2], which is why their row carries the new time.
  const auto same = harness_.call("settings_set", {{"syncEnabled", nullptr}});
  EXPECT_EQ(same.body, changed.body);
  EXPECT_EQ(
      query<std::int64_t>("SELECT updated_at FROM drive_settings WHERE key = 'transfer_slots'"),
      testing::kStartTime + 10);
}

// The first five cases break two rules at once, so the detail tells which check runs first: upload
// 33 with download 0 answers upload_slots. The first failing check ends the command and the second
// fault goes unreported.
TEST_F(SettingsCommands, ChecksInRuleOrderBeforeTheSession) {
  const struct {
    json args;
    std::string detail;
  } cases[] = {
      {{{"lockTimeoutSeconds", -1}, {"uploadSlots", 0}}, "lock_timeout:negative"},
      {{{"trashRetentionDays", -1}, {"uploadSlots", 0}}, "trash_retention:negative"},
      {{{"cacheLimitBytes", -1}, {"uploadSlots", 33}}, "cache_limit:negative"},
      {{{"uploadSlots", 33}, {"downloadSlots", 0}}, "upload_slots:out_of_range"},
      {{{"downloadSlots", 0}, {"versionRetention", {0, 1, 1}}}, "download_slots:out_of_range"},
      {{{"versionRetention", {{"keepLast", 0}, {"keepDailyDays", 1}, {"keepWeeklyWeeks", 1}}}},
       "version_retention:keep_last_zero"},
      {{{"auditLimit", 0}, {"limit", 0}}, ""},  // settings_set ignores what it does not know
  };
  for (const auto& c : cases) {
    const auto reply = harness_.call("settings_set", c.args);
    EXPECT_EQ(reply.error(), c.detail.empty() ? "" : "invalid_input " + c.detail) << c.args;
  }
  // 1 and 32 are the ends of the accepted range; 0 and 33 are refused above.
  for (const int slots : {1, 32}) {
    EXPECT_TRUE(
        harness_.call("settings_set", {{"uploadSlots", slots}, {"downloadSlots", slots}}).ok());
  }
  ASSERT_TRUE(harness_.call("drive_lock").ok());
  for (const auto* name : {"settings_get", "settings_set", "audit_verify"}) {
    EXPECT_EQ(harness_.call(name).error(), "drive_locked") << name;
  }
  EXPECT_EQ(harness_.call("audit_list", {{"limit", 5}}).error(), "drive_locked");
}

// A stored value is taken whole or not at all: [0,8] gives 3 and 3, not 3 and 8. Slots and
// retention fall back separately, so {} beside [5,6,7] gives default slots but retention 5, 6, 7.
// An unknown key is ignored; a missing key, a surplus array element, a fraction or text after the
// JSON brings the defaults.
TEST_F(SettingsCommands, DamagedStoredValuesReadAsTheirDefaults) {
  const struct {
    std::string slots;
    std::string retention;
    json expected_slots;
    json expected_retention;
  } cases[] = {
      {"[4,8]",
       R"({"keepLast":2,"keepDailyDays":3,"keepWeeklyWeeks":4,"extra":1})",
       {4, 8},
       {2, 3, 4}},
      {"[0,8]", "not json", {3, 3}, {20, 30, 12}},
      {"[4]", R"({"keepLast":2,"keepDailyDays":3})", {3, 3}, {20, 30, 12}},
      {"[4,8,1]", R"({"keepLast":0,"keepDailyDays":3,"keepWeeklyWeeks":4})", {3, 3}, {20, 30, 12}},
      {"{}", "[5,6,7]", {3, 3}, {5, 6, 7}},
      {"[-1,8]", "[5,6,7] x", {3, 3}, {20, 30, 12}},
      {"[4,8]x", "[5,6.5,7]", {3, 3}, {20, 30, 12}},
      {"[40,8]", "[5,6,7]", {3, 3}, {5, 6, 7}},
  };
  for (const auto& c : cases) {
    harness_.with_slot([&](state::SessionSlot& slot) {
      EXPECT_TRUE(sync::store_rows::put_setting(slot->catalogue, slot->id, "transfer_slots",
                                                c.slots, std::nullopt, 1));
    });
    execute("UPDATE drives SET version_retention_json = '" + c.retention + "'");
    const auto read = harness_.call("settings_get");
    ASSERT_TRUE(read.ok()) << c.slots;
    EXPECT_EQ(json({read.body["uploadSlots"], read.body["downloadSlots"]}), c.expected_slots)
        << c.slots;
    const auto& retention = read.body["versionRetention"];
    EXPECT_EQ(
        json({retention["keepLast"], retention["keepDailyDays"], retention["keepWeeklyWeeks"]}),
        c.expected_retention)
        << c.retention;
  }
}

TEST_F(SettingsCommands, AFailedWriteKeepsRowAndLiveTimeout) {
  // With both triggers a write of the slots fails whether their row already exists (UPDATE) or not
  // (INSERT).
  execute(
      "CREATE TRIGGER refuse_slots BEFORE UPDATE ON drive_settings "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
      "CREATE TRIGGER refuse_slots_insert BEFORE INSERT ON drive_settings "
      "WHEN NEW.key = 'transfer_slots' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(harness_.call("settings_set", {{"lockTimeoutSeconds", 5}}).error(),
            "internal settings:slots");
  EXPECT_EQ(query<std::int64_t>("SELECT lock_timeout_seconds FROM drives"), 900);
  EXPECT_EQ(harness_.app().lock_timeout(), 900);
  // The slot triggers are still in place, yet the answer changes to settings:update, so the drives
  // row is written before the slots. The first call had therefore already put 5 in that row and
  // had to take it back.
  execute(
      "CREATE TRIGGER refuse_row BEFORE UPDATE ON drives BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_EQ(harness_.call("settings_set", {{"lockTimeoutSeconds", 5}}).error(),
            "internal settings:update");
  EXPECT_EQ(harness_.app().lock_timeout(), 900);
}

TEST_F(SettingsCommands, AuditPagingAndVerification) {
  // The creation wrote two rows; locking and unlocking add two each.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(harness_.call("drive_lock").ok());
    ASSERT_TRUE(harness_.call("drive_unlock", {{"passphrase", testing::kDrivePassphrase}}).ok());
  }
  // Rows come newest first. 1000 is the largest limit accepted and returns all 6 rows at once, as
  // the reference for the paging below.
  const auto all = harness_.call("audit_list", {{"limit", 1000}});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.body.size(), 6u);
  EXPECT_EQ(all.body[0]["eventType"], "unlock_succeeded");
  EXPECT_EQ(all.body[5]["eventType"], "drive_created");

  // Pages of 4 give 4 rows, then 2, then none, which ends the loop. beforeId leaves out the row it
  // names; if it did not, the last row would be returned again and again and the loop would not
  // end.
  json pages = json::array();
  std::optional<std::string> before;
  for (;;) {
    json args{{"limit", 4}};
    if (before) args["beforeId"] = *before;
    const auto page = harness_.call("audit_list", args);
    ASSERT_TRUE(page.ok());
    if (page.body.empty()) break;
    for (const auto& row : page.body) pages.push_back(row);
    before = page.body.back()["id"].get<std::string>();
  }
  EXPECT_EQ(pages, all.body);

  EXPECT_EQ(harness_.call("audit_list", {{"limit", 0}}).error(),
            "invalid_input limit:out_of_range");
  EXPECT_EQ(harness_.call("audit_list", {{"limit", 1001}}).error(),
            "invalid_input limit:out_of_range");
  EXPECT_EQ(harness_.call("audit_list", {{"limit", 1}, {"beforeId", "abc"}}).error(),
            "invalid_input before_id:invalid");
  EXPECT_EQ(
      harness_
          .call("audit_list", {{"limit", 1}, {"beforeId", "6f1c1f1e-0000-4000-8000-000000000001"}})
          .error(),
      "invalid_input before_id:unknown");

  const auto verified = harness_.call("audit_verify");
  EXPECT_EQ(verified.body, json::parse(R"({"valid":true,"checkedEntries":6,
      "message":"All 6 entries verified. The log has not been altered."})"));

  // Index 2 from the newest is the fourth row written, with three older ones before it. The answer
  // still counts 0 checked entries, not 3, and names the altered row.
  const std::string altered = all.body[2]["id"];
  execute("UPDATE audit_events SET created_at = created_at + 1 WHERE id = '" + altered + "'");
  const auto broken = harness_.call("audit_verify");
  EXPECT_EQ(
      broken.body,
      json::parse(
          R"({"valid":false,"checkedEntries":0,"brokenAtId":")" + altered +
          R"(","message":"The audit log failed verification. An entry has been altered or removed."})"));

  // A catalogue that cannot be read says nothing about the log: that is a failure.
  execute("ALTER TABLE audit_events RENAME TO audit_events_gone");
  const auto unreadable = harness_.call("audit_verify");
  EXPECT_EQ(unreadable.kind, dispatch::Answer::Kind::kError);
}

}  // namespace
}  // namespace tamblorix::app::commands
