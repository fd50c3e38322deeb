#include "tamblorix/app/background.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "open_drive_commands.hpp"

namespace tamblorix::app::background {
namespace {

using contracts::ids::DriveId;
using testing::LogCapture;
using testing::ManualClock;
using testing::run;
using testing::TempDir;

// Creates a drive of the given id in the data folder, closed, with the lock timeout given.
void make_drive(const std::filesystem::path& folder, const DriveId& id, std::int64_t timeout) {
  const core::paths::DrivePaths paths(folder);
  ASSERT_TRUE(paths.ensure_drive_dirs(id));
  auto db = must(core::db::Db::open(paths.drive_db(id)), "opening a new catalogue");
  ASSERT_TRUE(core::lifecycle::create_drive_with_id(db, id, core::testing::passphrase(), "Drive",
                                                    testing::kQuickKdf));
  ASSERT_TRUE(db.execute("UPDATE drives SET lock_timeout_seconds = ?1", timeout));
}

class Background : public ::testing::Test {
 protected:
  std::unique_ptr<state::AppState> make_app() {
    return state::AppState::with_kdf(dir_.path(), sink_, testing::kQuickKdf,
                                     credentials::CredentialStore::in_memory(), clock_.clock());
  }

  // The id of the drive in the slot and whether it is unlocked; empty id text without a drive.
  std::pair<std::string, bool> slot_state(state::AppState& app) {
    auto guard = run(app.lock_session());
    if (!guard.drive()) return {"", false};
    return {guard.drive()->id.to_string(), guard.drive()->unlocked()};
  }

  TempDir dir_;
  ManualClock clock_;
  events::EventSink sink_ = events::EventSink::recording();
};

TEST_F(Background, WithoutADriveOnDiskNothingIsOpenedOrLogged) {
  auto app = make_app();
  LogCapture log;
  run(open_first_drive(*app));
  clock_.advance(10'000);
  run(tick(*app));
  EXPECT_EQ(slot_state(*app).first, "");
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(sink_.recorded().empty());
}

TEST_F(Background, OpensOnlyTheDriveWithTheSmallestIdLockedWithItsTimeout) {
  std::vector<DriveId> ids{DriveId::generate(), DriveId::generate()};
  std::ranges::sort(ids, {}, [](const DriveId& id) { return id.to_string(); });
  make_drive(dir_.path(), ids[1], 300);
  make_drive(dir_.path(), ids[0], 60);
  auto app = make_app();
  run(open_first_drive(*app));
  EXPECT_EQ(slot_state(*app), std::make_pair(ids[0].to_string(), false));
  EXPECT_EQ(app->lock_timeout(), 60);
}

TEST_F(Background, ACatalogueThatCannotBeOpenedIsLoggedAndLeavesTheSlotEmpty) {
  const auto id = DriveId::generate();
  const core::paths::DrivePaths paths(dir_.path());
  ASSERT_TRUE(paths.ensure_drive_dirs(id));
  base::testing::write_file(paths.drive_db(id), std::string(4096, 'x'));
  auto app = make_app();
  LogCapture log;
  run(open_first_drive(*app));
  EXPECT_EQ(slot_state(*app).first, "");
  const auto lines = log.lines();
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("error drive discovery failed code=");
  })) << ::testing::PrintToString(lines);
}

// A drive that a command put into the slot before the loop's own open finished stays there,
// unlocked, with the lock timeout the command set.
TEST_F(Background, NeverReplacesADriveThatACommandOpenedFirst) {
  testing::DriveFolder other;
  make_drive(dir_.path(), DriveId::generate(), 60);
  auto app = make_app();
  app->set_lock_timeout(120);
  {
    auto guard = run(app->lock_session());
    guard.slot() = other.open_unlocked();
  }
  run(open_first_drive(*app));
  EXPECT_EQ(slot_state(*app), std::make_pair(other.id().to_string(), true));
  EXPECT_EQ(app->lock_timeout(), 120);
}

TEST_F(Background, ATickLocksTheDriveOnlyOnceItHasBeenIdleForTheTimeout) {
  testing::DriveFolder drive;
  auto app = make_app();
  app->set_lock_timeout(60);
  {
    auto guard = run(app->lock_session());
    guard.slot() = drive.open_unlocked();
  }
  clock_.advance(59);
  run(tick(*app));
  EXPECT_TRUE(slot_state(*app).second);
  EXPECT_EQ(app->last_activity(), testing::kStartTime) << "a tick is no activity";

  clock_.advance(1);
  run(tick(*app));
  EXPECT_FALSE(slot_state(*app).second);
  const auto recorded = sink_.recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].name, events::kLockState);
  EXPECT_EQ(recorded[0].payload["unlocked"], false);
}

// A sync run that succeeds, on demand or in the background, leaves nothing in the log: a
// failure line there would send a user looking for a fault that did not happen.
class SyncRuns : public testing::OpenDriveCommands {};

TEST_F(SyncRuns, ThatSucceedLogNoFailure) {
  add_local_id("Store");
  ok("settings_set", {{"syncEnabled", true}});
  ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {source("a.txt", "a").string()}}})["imported"], 1);
  LogCapture log;
  ok("sync_now");
  EXPECT_TRUE(run(sync_step(harness_.app())));
  EXPECT_EQ(ok("sync_status")["pendingUploads"], 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamblorix::app::background
