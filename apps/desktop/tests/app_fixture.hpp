#pragma once

// Shared fixtures of the app's tests: a data folder holding one real drive in the application's
// layout (created with the quick key-derivation costs), an application state over it with a
// manual clock, a recording event sink and the in-memory credential store.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/events.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "test_support.hpp"

namespace tamblorix::app::testing {

using core::testing::LogCapture;
using core::testing::TempDir;

using core::testing::kQuickKdf;
inline constexpr std::int64_t kStartTime = 1'700'000'000;

// Runs a task to completion on this thread.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return base::runtime::block_on(std::move(task));
}

// Time that moves only when a test moves it.
class ManualClock {
 public:
  [[nodiscard]] state::Clock clock() const {
    return [now = now_] { return now->load(); };
  }
  void advance(std::int64_t seconds) { *now_ += seconds; }
  [[nodiscard]] std::int64_t now() const { return *now_; }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ =
      std::make_shared<std::atomic<std::int64_t>>(kStartTime);
};

// A data folder with one drive on disk, closed.
class DriveFolder {
 public:
  DriveFolder() {
    const core::paths::DrivePaths paths(dir_.path());
    EXPECT_TRUE(paths.ensure_drive_dirs(id_));
    auto db = must(core::db::Db::open(paths.drive_db(id_)), "opening a new catalogue");
    EXPECT_TRUE(core::lifecycle::create_drive_with_id(db, id_, core::testing::passphrase(),
                                                      "Test drive", kQuickKdf));
  }

  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
  [[nodiscard]] const contracts::ids::DriveId& id() const { return id_; }

  // The drive opened and unlocked with its passphrase.
  [[nodiscard]] state::Drive open_unlocked() const {
    auto drive = must(state::Drive::open(dir_.path(), id_), "opening the drive");
    drive.session.emplace(must(
        core::lifecycle::DriveManager(drive.catalogue).unlock(id_, core::testing::passphrase()),
        "unlocking the drive"));
    return drive;
  }

 private:
  TempDir dir_;
  contracts::ids::DriveId id_ = contracts::ids::DriveId::generate();
};

// An application state over a DriveFolder; the drive is put in the slot on request.
class AppStateTest : public ::testing::Test {
 protected:
  AppStateTest()
      : app_(state::AppState::with_kdf(folder_.path(), sink_, kQuickKdf,
                                       credentials::CredentialStore::in_memory(), clock_.clock())) {
  }

  // Puts the drive, unlocked, into the session slot.
  void open_drive() {
    auto guard = run(app_->lock_session());
    guard.slot() = folder_.open_unlocked();
  }

  // The slot's drive, read under the session lock.
  template <class F>
  auto with_slot(F&& f) {
    auto guard = run(app_->lock_session());
    return std::forward<F>(f)(guard.slot());
  }

  [[nodiscard]] std::vector<std::string> audit_types() {
    return with_slot([](state::SessionSlot& slot) {
      std::vector<std::string> types;
      if (!slot) return types;
      for (const auto& row :
           must(core::db::list_audit_events(slot->catalogue, slot->id), "reading the audit log")) {
        types.push_back(row.event_type);
      }
      return types;
    });
  }

  [[nodiscard]] std::size_t lock_events(bool unlocked) const {
    std::size_t count = 0;
    for (const auto& event : sink_.recorded()) {
      if (event.name == events::kLockState && event.payload["unlocked"] == unlocked) ++count;
    }
    return count;
  }

  DriveFolder folder_;
  ManualClock clock_;
  events::EventSink sink_ = events::EventSink::recording();
  std::unique_ptr<state::AppState> app_;
};

}  // namespace tamblorix::app::testing
