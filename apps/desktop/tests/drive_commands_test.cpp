/*
 * Runs the drive commands by name through a command harness over a temporary data folder, and
 * checks the reply, the session slot and the entries of the "drives" folder. The fixture gives
 * each test a fresh folder and harness; the tests of broken creations build harnesses of their
 * own, whose probe fails, throws or changes the disk at a chosen step. Two tests kill a creation
 * in a child process instead, so the harness must be gone before the child starts and be rebuilt
 * before the next command. Time moves by the harness's clock, so a lock timeout is reached without
 * waiting.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "command_harness.hpp"
#include "tamblorix/app/commands/drive.hpp"
#include "tamblorix/app/background.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/paths.hpp"

namespace tamblorix::app::commands {
namespace {

using handlers::drive::CreateProbe;
using handlers::drive::CreateStep;
using nlohmann::json;
using testing::CommandHarness;
using testing::Reply;
using testing::TempDir;

// 21 characters, well inside the limits tested below: 7 are refused as too short and 1025 as too
// long.
constexpr std::string_view kPassphrase = "correct horse battery";

// An empty probe leaves creations undisturbed. A set one is called with the step reached, and an
// error it returns or throws fails the creation.
std::vector<dispatch::CommandSpec> drive_table(CreateProbe probe = {}) {
  std::vector<dispatch::CommandSpec> rows;
  append_drive_commands(rows, std::move(probe));
  return rows;
}

// Every entry of the data folder's "drives" folder: drives and anything a creation left.
std::vector<std::string> drives_entries(const std::filesystem::path& data) {
  std::vector<std::string> names;
  // With an error code, a missing "drives" folder gives an empty list instead of an exception,
  // which the tests of refused creations rely on. The order of the names is unspecified, so a
  // caller expecting several has to sort them.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(data / "drives", ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class DriveCommands : public ::testing::Test {
 protected:
  // The display name is fixed, so a test can look for "Home" in later replies.
  Reply create(std::string_view passphrase = kPassphrase) {
    return harness_->call("drive_create", {{"passphrase", passphrase}, {"displayName", "Home"}});
  }
  Reply unlock(std::string_view passphrase) {
    return harness_->call("drive_unlock", {{"passphrase", passphrase}});
  }
  // Reads the catalogue straight from the slot, so a drive must exist, though it may be locked.
  // The newest event comes last, and callers count from the end.
  std::vector<std::string> audit_types() {
    return harness_->with_slot([](state::SessionSlot& slot) {
      std::vector<std::string> types;
      for (const auto& row :
           must(core::db::list_audit_events(slot->catalogue, slot->id), "audit")) {
        types.push_back(row.event_type);
      }
      return types;
    });
  }

  // Runs a creation in a child process killed at `step`. No runtime threads may run meanwhile:
  // a lock one of them held would stay held in the child.
  base::testing::ChildExit kill_creation_at(CreateStep killed) {
    // Leaves the fixture without a harness: the caller must make a new one before it uses create,
    // unlock or audit_types, which dereference this pointer.
    harness_.reset();
    // The child calls the creation directly with a slot of its own, so no command dispatch is
    // involved. The parent learns how it ended from the returned signal.
    return base::testing::run_in_child([&] {
      state::SessionSlot slot;
      handlers::drive::CreateRequest request{
          data_.path(),
          handlers::drive::secret_of(kPassphrase),
          std::nullopt,
          testing::kQuickKdf,
          {credentials::CredentialStore::in_memory(), false, {}},
          [killed](CreateStep step) -> error::CmdResult<void> {
            // SIGKILL cannot be caught, so no destructor or clean-up code runs and the disk stays
            // as it was at this step.
            if (step == killed) ::raise(SIGKILL);
            return {};
          }};
      (void)handlers::drive::create_drive_blocking(slot, std::move(request));
    });
  }

  // Declared before the harness, whose initialiser reads its path. Members are destroyed in
  // reverse order, so the harness also goes before the folder it works in.
  TempDir data_;
  std::unique_ptr<CommandHarness> harness_ =
      std::make_unique<CommandHarness>(data_.path(), drive_table());
};

// One drive goes from missing to open, locked, reopened and given a new passphrase. Each block
// starts from the state the one before it left, so the order of the calls matters.
TEST_F(DriveCommands, TheDrivesLife) {
  auto status = harness_->call("drive_status");
  ASSERT_TRUE(status.ok());
  // With no drive the status still succeeds. The drive's id and display name are left out, not
  // sent as null or empty.
  EXPECT_EQ(status.body, json::parse(R"({"exists":false,"unlocked":false,"lockTimeoutSeconds":900,
      "syncEnabled":false,"storageUsedBytes":0,"cacheUsedBytes":0,"cacheLimitBytes":0})"));
  EXPECT_EQ(unlock(kPassphrase).error(), "invalid_input drive:not_found");

  auto created = create();
  ASSERT_TRUE(created.ok()) << created.body;
  EXPECT_TRUE(created.body["unlocked"]);
  EXPECT_EQ(created.body["displayName"], "Home");
  // 10 GiB: 10 × 1024 × 1024 × 1024.
  EXPECT_EQ(created.body["cacheLimitBytes"], 10737418240);
  // A single entry named by the drive's id shows that the staging folder was moved into place and
  // not copied.
  EXPECT_EQ(drives_entries(data_.path()),
            std::vector<std::string>{created.body["driveId"].get<std::string>()});
  // Creation opens the session itself, identity included, so no unlock has to follow it.
  EXPECT_EQ(harness_->with_slot(
                [](state::SessionSlot& slot) { return slot && slot->identity.has_value(); }),
            true);
  EXPECT_EQ(create().error(), "invalid_input drive:already_exists");

  ASSERT_TRUE(harness_->call("drive_lock").ok());
  status = harness_->call("drive_status");
  EXPECT_TRUE(status.body["exists"]);
  EXPECT_FALSE(status.body["unlocked"]);
  // The name is withheld while the drive is locked, although its existence is not.
  EXPECT_FALSE(status.body.contains("displayName"));

  EXPECT_EQ(unlock("not the passphrase").error(), "invalid_passphrase");
  status = harness_->call("drive_status");
  EXPECT_TRUE(status.body["exists"]);
  EXPECT_FALSE(status.body["unlocked"]);
  // The failed attempt is recorded while the drive is locked, so the audit log must be writable
  // without the passphrase.
  EXPECT_EQ(audit_types().back(), "unlock_failed");

  const auto unlocked = unlock(kPassphrase);
  ASSERT_TRUE(unlocked.ok()) << unlocked.body;
  EXPECT_EQ(unlocked.body["displayName"], "Home");
  EXPECT_EQ(harness_->events_named(events::kSyncStatus), 1u);

  EXPECT_EQ(harness_
                ->call("drive_change_passphrase",
                       {{"currentPassphrase", kPassphrase}, {"newPassphrase", kPassphrase}})
                .error(),
            "invalid_input passphrase:unchanged");
  // 16 characters pass the length check, so this refusal comes from testing the passphrase itself.
  EXPECT_EQ(harness_
                ->call("drive_change_passphrase", {{"currentPassphrase", "wrong passphrase"},
                                                   {"newPassphrase", "a new passphrase"}})
                .error(),
            "invalid_passphrase");
  ASSERT_TRUE(harness_
                  ->call("drive_change_passphrase", {{"currentPassphrase", kPassphrase},
                                                     {"newPassphrase", "a new passphrase"}})
                  .ok());
  // An unlocked drive still checks what it is given.
  EXPECT_EQ(unlock(kPassphrase).error(), "invalid_passphrase");
  EXPECT_TRUE(unlock("a new passphrase").ok());
  ASSERT_TRUE(harness_->call("drive_lock").ok());
  // The same refusal from the locked state shows that the change outlives the session in which it
  // was made.
  EXPECT_EQ(unlock(kPassphrase).error(), "invalid_passphrase");
  // A success logs no failure: every "command failed" line marks a real one.
  testing::LogCapture log;
  // The capture begins after the refusals above, so lines logged for them are not searched.
  EXPECT_TRUE(unlock("a new passphrase").ok());
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("command failed"), std::string::npos);
}

// No drive exists here, which is what proves the order: unlocking with "short" answers too_short
// and not drive:not_found. Two passphrases of 8 characters pass the length check and get as far as
// drive_locked.
TEST_F(DriveCommands, ArgumentChecksComeFirst) {
  const struct {
    std::string_view command;
    json args;
    std::string error;
  } cases[] = {
      {"drive_create", {{"passphrase", std::string(7, 'a')}}, "invalid_input passphrase:too_short"},
      {"drive_create",
       {{"passphrase", std::string(1025, 'a')}},
       "invalid_input passphrase:too_long"},
      {"drive_create",
       {{"passphrase", kPassphrase}, {"displayName", ""}},
       "invalid_input name:empty"},
      {"drive_unlock", {{"passphrase", "short"}}, "invalid_input passphrase:too_short"},
      {"drive_change_passphrase",
       {{"currentPassphrase", "short"}, {"newPassphrase", "x"}},
       "invalid_input passphrase:too_short"},
      {"drive_change_passphrase",
       {{"currentPassphrase", std::string(8, 'a')}, {"newPassphrase", std::string(8, 'b')}},
       "drive_locked"},
      {"passphrase_strength",
       {{"passphrase", std::string(257, 'a')}},
       "invalid_input passphrase:too_long"},
      {"drive_create", json::object(), "refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness_->call(c.command, c.args).error(), c.error) << c.command << " " << c.args;
  }
  EXPECT_TRUE(drives_entries(data_.path()).empty());
  // Rating has limits of its own: empty text is accepted, and 256 characters pass where 257 were
  // refused above.
  for (const std::string& passphrase :
       {std::string(), std::string(256, 'a'), std::string("Tr0ub4dor&3")}) {
    const auto rated = harness_->call("passphrase_strength", {{"passphrase", passphrase}});
    ASSERT_TRUE(rated.ok());
    EXPECT_LE(rated.body["score"].get<int>(), 4);
    EXPECT_TRUE(rated.body["suggestions"].is_array());
  }
}

// The timeout is 900 seconds. After 899 the drive is open, and one more second locks it. Had the
// status call in between counted as activity, only 1 second would have passed and the drive would
// still be open.
TEST_F(DriveCommands, StatusAfterTheTimeoutLocksWithoutPostponing) {
  ASSERT_TRUE(create().ok());
  harness_->clock().advance(899);
  EXPECT_TRUE(harness_->call("drive_status").body["unlocked"]);
  harness_->clock().advance(1);
  EXPECT_FALSE(harness_->call("drive_status").body["unlocked"]);
}

TEST_F(DriveCommands, AnIdleDriveIsLockedBeforeAnUnlockIsTried) {
  ASSERT_TRUE(create().ok());
  // 1000 seconds exceed the timeout of 900, but no command has run since to notice it.
  harness_->clock().advance(1000);
  EXPECT_EQ(unlock("not the passphrase").error(), "invalid_passphrase");
  EXPECT_FALSE(harness_->call("drive_status").body["unlocked"]);
  // The current passphrase given is the right one, so the refusal can only come from the lock.
  EXPECT_EQ(harness_
                ->call("drive_change_passphrase",
                       {{"currentPassphrase", kPassphrase}, {"newPassphrase", "a new passphrase"}})
                .error(),
            "drive_locked");
}

// The interface believes a failed unlock left the drive locked: it must be.
TEST_F(DriveCommands, AnUnlockWhoseProvidersCannotBeReadLocksAgain) {
  ASSERT_TRUE(create().ok());
  ASSERT_TRUE(harness_->call("drive_lock").ok());
  // Renaming the table makes the providers unreadable while leaving the passphrase valid, so the
  // unlock fails only after it has accepted the passphrase.
  harness_->with_slot([](state::SessionSlot& slot) {
    EXPECT_TRUE(slot->catalogue.execute_batch("ALTER TABLE providers RENAME TO providers_gone"));
  });
  const auto failed = unlock(kPassphrase);
  EXPECT_EQ(failed.kind, dispatch::Answer::Kind::kError);
  EXPECT_FALSE(harness_->with_slot([](state::SessionSlot& slot) { return slot->unlocked(); }));
  EXPECT_FALSE(harness_->call("drive_status").body["unlocked"]);
  const auto types = audit_types();
  ASSERT_GE(types.size(), 2u);
  // The success was logged before the providers failed. It stands second from the end, so one more
  // event followed it.
  EXPECT_EQ(types[types.size() - 2], "unlock_succeeded");
}

// A creation that fails at any step leaves nothing on disk, and the next one works.
TEST_F(DriveCommands, AFailedCreationLeavesNothingBehind) {
  // kPlaced is not in the list: at that step the drive already has its final name and is meant to
  // stay.
  for (const auto failing : {CreateStep::kFolders, CreateStep::kCatalogue, CreateStep::kKeys,
                             CreateStep::kObjectStore, CreateStep::kIdentity, CreateStep::kPlace}) {
    for (const bool throws : {false, true}) {
      // Packs both loop values into one number: 5 is step value 2 (5 / 2) with an exception
      // (remainder 1).
      SCOPED_TRACE(static_cast<int>(failing) * 2 + throws);
      TempDir data;
      CommandHarness faulty(data.path(),
                            drive_table([&](CreateStep step) -> error::CmdResult<void> {
                              if (step != failing) return {};
                              if (throws) throw std::runtime_error("step failed");
                              return std::unexpected(error::CmdError::internal("test:fault"));
                            }));
      const auto failed = faulty.call("drive_create", {{"passphrase", kPassphrase}});
      // A returned error reaches the caller unchanged; an exception is turned into a general
      // internal error and does not escape the command.
      EXPECT_EQ(failed.error(), throws ? "internal runtime:join" : "internal test:fault");
      EXPECT_TRUE(drives_entries(data.path()).empty());
      EXPECT_EQ(faulty.events_named(events::kLockState), 0u);
      // The slot came back: the next command gets the session.
      EXPECT_FALSE(faulty.call("drive_status").body["exists"]);
      EXPECT_EQ(faulty.call("drive_unlock", {{"passphrase", kPassphrase}}).error(),
                "invalid_input drive:not_found");

      // Works on the same folder as the failed creation, so anything left there would get in its
      // way or show up in the count.
      CommandHarness healthy(data.path(), drive_table());
      EXPECT_TRUE(healthy.call("drive_create", {{"passphrase", kPassphrase}}).ok());
      EXPECT_EQ(drives_entries(data.path()).size(), 1u);
    }
  }
}

// A folder that took the new drive's name while it was being built is never replaced, empty or
// not: the creation fails and leaves that folder as it was, and nothing of its own.
TEST_F(DriveCommands, ACreationNeverReplacesAFolderUnderItsName) {
  constexpr std::string_view kStaging = ".creating-";
  // Both cases matter because a plain POSIX rename silently replaces an empty folder and fails
  // only on one that has content.
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty);
    TempDir data;
    std::string taken;
    // Takes the name the drive is about to move to, as another process could.
    const auto take_name = [&](CreateStep step) -> error::CmdResult<void> {
      // Waits for the last step before the move. The staging folder exists by then, and its name
      // is the prefix followed by the drive's final name.
      if (step != CreateStep::kPlace) return {};
      for (const auto& name : drives_entries(data.path())) {
        if (name.starts_with(kStaging)) taken = name.substr(kStaging.size());
      }
      std::filesystem::create_directories(data / "drives" / taken);
      if (!empty) base::testing::write_file(data / "drives" / taken / "x", "x");
      return {};
    };
    CommandHarness harness(data.path(), drive_table(take_name));
    EXPECT_EQ(harness.call("drive_create", {{"passphrase", kPassphrase}}).error(),
              "internal drive:place");
    // Had no staging folder been found, the paths below would mean the "drives" folder itself and
    // the checks would prove nothing.
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(drives_entries(data.path()), std::vector<std::string>{taken});
    EXPECT_EQ(base::testing::names_in(data / "drives" / taken),
              empty ? std::set<std::string>{} : std::set<std::string>{"x"});
  }
}

TEST_F(DriveCommands, AKilledCreationIsSweptByTheNext) {
  EXPECT_EQ(kill_creation_at(CreateStep::kPlace).signal, SIGKILL);
  harness_ = std::make_unique<CommandHarness>(data_.path(), drive_table());
  const auto left = drives_entries(data_.path());
  ASSERT_EQ(left.size(), 1u);  // the staging folder
  // A staging folder does not count as a drive, so there is nothing to unlock.
  EXPECT_EQ(unlock(kPassphrase).error(), "invalid_input drive:not_found");

  // Left by an earlier run: a staging folder of this process's own time could be a creation
  // that has not claimed it yet.
  base::testing::backdate(data_.path() / "drives" / left.front());
  const auto created = create();
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(drives_entries(data_.path()),
            std::vector<std::string>{created.body["driveId"].get<std::string>()});
}

// A creation killed once its drive took its place leaves the drive and nothing else: its
// staging folder became the drive folder. What a creation killed before that left, which no
// later creation comes to remove (every create is refused now), goes at start-up, but never the
// staging folder of a creation another process is running.
TEST_F(DriveCommands, AKilledCreationsLeftoverGoesAtStartUp) {
  EXPECT_EQ(kill_creation_at(CreateStep::kPlaced).signal, SIGKILL);
  const auto placed = drives_entries(data_.path());
  ASSERT_EQ(placed.size(), 1u);
  const std::string drive = placed.front();
  // The entry carries a bare drive id, so it is the finished drive and not a staging folder.
  ASSERT_TRUE(contracts::ids::DriveId::parse_canonical(drive).has_value()) << drive;
  const std::string staging = ".creating-" + contracts::ids::DriveId::generate().to_string();
  const std::string running = ".creating-" + contracts::ids::DriveId::generate().to_string();
  // Both folders get the same shape and age, leaving the claim taken below as the only difference
  // between them.
  for (const auto& name : {staging, running}) {
    std::filesystem::create_directories(data_.path() / "drives" / name / "objects");
    base::testing::backdate(data_.path() / "drives" / name);
  }
  const auto drives = base::posix::open_folder(data_.path() / "drives").value();
  // Stays in scope to the end of the test: the claim has to be held while start-up sweeps.
  const auto held = base::leftovers::Claim::take(drives, running).value();

  harness_ = std::make_unique<CommandHarness>(data_.path(), drive_table());
  EXPECT_EQ(create().error(), "invalid_input drive:already_exists");
  testing::run(background::open_first_drive(harness_->app()));
  auto left = drives_entries(data_.path());
  // Directory order is unspecified and the ids are freshly generated, so both lists are sorted
  // before they are compared.
  std::ranges::sort(left);
  std::vector<std::string> expected{drive, running};
  std::ranges::sort(expected);
  EXPECT_EQ(left, expected);
  // The drive is complete although its creation never returned: the passphrase opens it.
  EXPECT_TRUE(unlock(kPassphrase).ok());
}

}  // namespace
}  // namespace tamblorix::app::commands
