/*
 * Tests the application state that holds the open drive: the idle auto-lock, the hand-over of the
 * drive to blocking steps, the initial values and the creation of the data folder. Time comes from
 * a clock that the tests advance by hand, so limits are hit to the second. Acquiring the session
 * is what checks the idle time; a lock drops the keys but leaves the drive in its slot, empties
 * the providers and sends an event. The auto-lock tests therefore look at slot, providers and
 * events after an acquire.
 */
#include "tamblorix/app/state.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

#include "app_fixture.hpp"
#include "tamblorix/app/handlers.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"

namespace tamblorix::app::state {
namespace {

using contracts::error::ErrorKind;
using testing::AppStateTest;
using testing::run;

class AutoLock : public AppStateTest {
 protected:
  // Takes the session as a command of rule A (or Q when quiet) would, and answers whether the
  // drive in the slot is still unlocked afterwards.
  bool unlocked_after_acquire(bool quiet = false) {
    // A failed acquire also answers false, so it is recorded as a test failure first and cannot
    // pass unnoticed for a locked drive.
    auto guard = run(quiet ? handlers::acquire_quiet(*app_) : handlers::acquire(*app_));
    EXPECT_TRUE(guard) << guard.error().detail();
    if (!guard) return false;
    EXPECT_NE(guard->drive(), nullptr) << "auto-lock keeps the drive open";
    return guard->drive() != nullptr && guard->drive()->unlocked();
  }

  void add_provider() {
    app_->with_providers([](ProviderMap& providers) {
      providers.emplace("a", std::make_shared<provider_api::testing::MemoryProvider>());
    });
  }
  std::size_t provider_count() {
    return app_->with_providers([](ProviderMap& providers) { return providers.size(); });
  }
};

TEST_F(AutoLock, LocksOnceWhenTheIdleTimeReachesTheTimeoutExactly) {
  open_drive();
  add_provider();
  // At 899 of 900 idle seconds the acquire has to be a quiet one. A normal acquire would record
  // activity, and the second added next would make the idle time 1 instead of 900.
  clock_.advance(kDefaultLockTimeoutSeconds - 1);
  EXPECT_TRUE(unlocked_after_acquire(/*quiet=*/true));
  EXPECT_EQ(lock_events(false), 0u);

  clock_.advance(1);
  // The acquire that locks still hands out the session; the command then sees a locked drive.
  EXPECT_FALSE(unlocked_after_acquire());
  EXPECT_EQ(lock_events(false), 1u);
  EXPECT_EQ(provider_count(), 0u);
  EXPECT_EQ(app_->last_activity(), clock_.now()) << "activity is recorded after the lock";
  EXPECT_EQ(audit_types().back(), "locked");

  clock_.advance(10 * kDefaultLockTimeoutSeconds);
  EXPECT_FALSE(unlocked_after_acquire());
  EXPECT_EQ(lock_events(false), 1u) << "a locked drive is not locked again";
}

TEST_F(AutoLock, ATimeoutBelowOneNeverLocks) {
  for (const std::int64_t timeout : {0, -5}) {
    open_drive();
    app_->set_lock_timeout(timeout);
    // One million idle seconds is over a thousand times the initial timeout of 900, so a timeout
    // of 0 or -5 clearly switches auto-lock off.
    clock_.advance(1'000'000);
    EXPECT_TRUE(unlocked_after_acquire()) << timeout;
  }
  EXPECT_EQ(lock_events(false), 0u);
}

TEST_F(AutoLock, QuietAcquireLeavesTheActivityClockSoPollingLetsTheDriveLock) {
  open_drive();
  // The polls fall at 300, 600 and 900 seconds, and the third one locks. If they counted as
  // activity, the idle time would never get past 300.
  for (int poll = 0; poll < 3; ++poll) {
    clock_.advance(kDefaultLockTimeoutSeconds / 3);
    EXPECT_EQ(unlocked_after_acquire(/*quiet=*/true), poll < 2) << poll;
    EXPECT_EQ(app_->last_activity(), testing::kStartTime);
  }
  EXPECT_EQ(lock_events(false), 1u);
}

// At the second acquire 1798 seconds have passed since opening but only 899 since the first
// acquire, and the latter is what counts.
TEST_F(AutoLock, ActivityMovesTheDeadline) {
  open_drive();
  clock_.advance(kDefaultLockTimeoutSeconds - 1);
  EXPECT_TRUE(unlocked_after_acquire());
  clock_.advance(kDefaultLockTimeoutSeconds - 1);
  EXPECT_TRUE(unlocked_after_acquire());
}

// An empty slot is no error for acquire: the guard is valid and drive() is null, so a command has
// to check for a drive itself.
TEST_F(AutoLock, AcquireOnAnEmptySlotSucceedsAndRecordsActivity) {
  clock_.advance(5);
  auto guard = run(handlers::acquire(*app_));
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->drive(), nullptr);
  EXPECT_EQ(app_->last_activity(), clock_.now());
}

// When the catalogue refuses to record the lock, the keys are already gone: the providers are
// emptied and the interface told, and the acquire fails with the error and lets go of the lock.
TEST_F(AutoLock, AFailedLockRecordStillDropsKeysProvidersAndTellsTheInterface) {
  open_drive();
  add_provider();
  with_slot([](SessionSlot& slot) {
    ASSERT_TRUE(
        slot->catalogue.execute_batch("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  });
  clock_.advance(kDefaultLockTimeoutSeconds);

  // The trigger stays in place to the end. The last acquire still succeeds because a drive already
  // locked is not locked again and so writes no audit row.
  auto failed = run(handlers::acquire(*app_));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(provider_count(), 0u);
  EXPECT_EQ(lock_events(false), 1u);
  EXPECT_FALSE(with_slot([](SessionSlot& slot) { return slot->unlocked(); }));

  // The lock was released: the next command gets in and finds the drive locked.
  EXPECT_FALSE(unlocked_after_acquire());
}

TEST_F(AutoLock, LockingWithoutADriveStillEmptiesProvidersAndTellsTheInterface) {
  add_provider();
  ASSERT_TRUE(with_slot(
      [this](SessionSlot& slot) { return app_->lock_drive(slot ? &*slot : nullptr).has_value(); }));
  EXPECT_EQ(provider_count(), 0u);
  EXPECT_EQ(lock_events(false), 1u);
}

TEST_F(AppStateTest, StartsWithTheInitialValues) {
  EXPECT_EQ(app_->paths(), folder_.path());
  EXPECT_EQ(app_->lock_timeout(), 900);
  EXPECT_EQ(app_->last_sync(), 0);
  EXPECT_EQ(app_->last_activity(), testing::kStartTime);
  EXPECT_EQ(app_->kdf(), testing::kQuickKdf);
  EXPECT_FALSE(app_->credentials().is_keychain());
  EXPECT_TRUE(with_slot([](SessionSlot& slot) { return !slot.has_value(); }));

  auto keychain =
      AppState::with_kdf(folder_.path(), events::EventSink::silent(), testing::kQuickKdf);
  EXPECT_TRUE(keychain->credentials().is_keychain());
}

// The text is compared whole, without trimming it or reading it as a number, so 01 and a 1 with a
// space are off. Null, which getenv gives for an unset variable, is off as well.
TEST(LocalhostSwitch, OnlyTheTextOneTurnsItOn) {
  EXPECT_TRUE(localhost_http_switch("1"));
  for (const char* off : {"true", "01", " 1", "1 ", "", "0"}) {
    EXPECT_FALSE(localhost_http_switch(off)) << '"' << off << '"';
  }
  EXPECT_FALSE(localhost_http_switch(nullptr));
}

TEST(LocalhostSwitch, IsReadFromTheEnvironmentWithAWarning) {
  testing::TempDir dir;
  testing::LogCapture log;
  ::setenv("TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP", "1", 1);
  auto on = AppState::with_kdf(dir.path(), events::EventSink::silent(), testing::kQuickKdf,
                               credentials::CredentialStore::in_memory());
  ::unsetenv("TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP");
  // The switch is read once, when the state is built: the first state keeps it after the variable
  // is gone. The single log line shows that only the switched-on state warns.
  auto off = AppState::with_kdf(dir.path(), events::EventSink::silent(), testing::kQuickKdf,
                                credentials::CredentialStore::in_memory());
  EXPECT_TRUE(on->localhost_http());
  EXPECT_FALSE(off->localhost_http());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "warning TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP=1: plaintext HTTP to "
                             "localhost is permitted for provider adapters"});
}

TEST(DriveOpen, OpensLockedOrAnswersNotFound) {
  testing::DriveFolder folder;
  auto drive = Drive::open(folder.path(), folder.id());
  ASSERT_TRUE(drive) << drive.error().detail();
  EXPECT_FALSE(drive->unlocked());
  EXPECT_EQ(drive->id, folder.id());

  const auto missing = Drive::open(folder.path(), contracts::ids::DriveId::generate());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kInvalidInput);
  EXPECT_EQ(missing.error().detail(), "drive:not_found");
}

class RunBlocking : public AppStateTest {
 protected:
  // Runs `task` on a real runtime, so that the step goes to the blocking pool.
  template <class T>
  T on_runtime(boost::asio::awaitable<T> task) {
    // get() waits for the task to end before the runtime is destroyed, so what the task refers to
    // in the test outlives it.
    base::runtime::Runtime rt(2, 2);
    return rt.spawn(std::move(task)).get();
  }
};

TEST_F(RunBlocking, TheStepHasTheDriveAndTheSlotGetsItBack) {
  open_drive();
  const auto id = folder_.id();
  auto answer = on_runtime([](AppState& app) -> boost::asio::awaitable<CmdResult<bool>> {
    auto guard = co_await app.lock_session();
    // The pointer lets the step look at the session's own slot while the drive is in content. It
    // stays valid because guard lives in the coroutine until run_blocking has finished.
    SessionSlot* slot = &guard.slot();
    co_return co_await run_blocking(guard, [slot](SessionSlot& content) -> CmdResult<bool> {
      // While the step runs the session holds nothing.
      return content.has_value() && content->unlocked() && !slot->has_value() &&
             !base::runtime::on_worker_thread();
    });
  }(*app_));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(with_slot([&](SessionSlot& slot) { return slot && slot->id == id; }));
}

TEST_F(RunBlocking, TheStepMayEmptyTheSlotAndFailures) {
  open_drive();
  auto answer = on_runtime([](AppState& app) -> boost::asio::awaitable<CmdResult<int>> {
    auto guard = co_await app.lock_session();
    co_return co_await run_blocking(guard, [](SessionSlot& content) -> CmdResult<int> {
      // What the step does to the slot is kept even when it fails: the emptied slot is not filled
      // again with the old drive.
      content.reset();
      return std::unexpected(CmdError::invalid("step:refused"));
    });
  }(*app_));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().detail(), "step:refused");
  EXPECT_TRUE(with_slot([](SessionSlot& slot) { return !slot.has_value(); }));
}

// A step that throws does not lose the drive: it goes back to the slot and the command gets
// internal "runtime:join".
TEST_F(RunBlocking, AThrowingStepHandsTheDriveBack) {
  open_drive();
  auto answer = on_runtime([](AppState& app) -> boost::asio::awaitable<CmdResult<int>> {
    auto guard = co_await app.lock_session();
    co_return co_await run_blocking(guard, [](SessionSlot&) -> CmdResult<int> {
      throw std::runtime_error("step failed unexpectedly");
    });
  }(*app_));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().detail(), "runtime:join");
  EXPECT_TRUE(with_slot([](SessionSlot& slot) { return slot && slot->unlocked(); }));
}

TEST(DataFolder, IsCreatedWithItsParentsForTheUserAlone) {
  testing::TempDir dir;
  const auto folder = dir / "a" / "b" / "com.tamblorix.drive";
  // With a umask of 022 a plain mkdir would leave 0755, so 0700 on all three folders has to come
  // from create_data_folder itself. The umask belongs to the whole process and is put back right
  // after the call.
  const mode_t previous = ::umask(022);
  const auto made = create_data_folder(folder);
  ::umask(previous);
  ASSERT_TRUE(made) << made.error().errnum();
  for (const auto& path : {dir / "a", dir / "a" / "b", folder}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
  }
}

TEST(DataFolder, AnExistingFolderIsUsedUnchanged) {
  testing::TempDir dir;
  const auto folder = dir / "data";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // mkdir has its mode cut by the umask; under 077 the folder would start as 0700 and the test
  // would prove nothing. chmod sets 0755 regardless.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_TRUE(create_data_folder(folder));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  // A plain file can serve neither as the parent nor as the data folder itself, even though its
  // path exists.
  core::testing::write_file(dir / "file", "x");
  EXPECT_FALSE(create_data_folder(dir / "file" / "data"));
  EXPECT_FALSE(create_data_folder(dir / "file"));
}

}  // namespace
}  // namespace tamblorix::app::state
