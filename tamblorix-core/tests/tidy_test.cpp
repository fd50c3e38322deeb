#include "tamblorix/core/tidy.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "file_fixture.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/exporting.hpp"
#include "tamblorix/core/node_records.hpp"

namespace tamblorix::core::tidy {
namespace {

using base::testing::backdate;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using testing::kMiB4;
using testing::pattern;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

class Tidy : public testing::FileTest {
 protected:
  // The object files in the store, by their 32 hex digits.
  std::set<std::string> object_files() {
    std::set<std::string> names;
    for (const auto& shard : fs::directory_iterator(store().root())) {
      if (!shard.is_directory()) continue;
      for (const auto& entry : fs::directory_iterator(shard)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(".")) names.insert(name);
      }
    }
    return names;
  }

  // An object file no row names, as an import killed before its transaction leaves one.
  fs::path plant_object(std::string_view contents = "sealed bytes") {
    const ObjectId id = ObjectId::generate();
    write_file(store().object_path(id), contents);
    return store().object_path(id);
  }

  std::uint64_t remove() {
    return must(remove_orphan_objects(db(), session().drive_id(), store()), "removing orphans");
  }

  std::int64_t count(const std::string& sql) {
    return must(db().query_one(sql, db::column<std::int64_t>(0)), "counting");
  }

  // Exports the node to `destination` in a child process killed at the step `point`; with
  // `unnamed` false its file system offers no unnamed files.
  void kill_export_at(std::string_view point, const NodeId& node, const fs::path& destination,
                      bool overwrite, bool unnamed = true) {
    db_.reset();  // the child opens its own connection: none may cross a fork
    const auto killed = base::testing::run_in_child([&] {
      auto own = db::Db::open(dir_ / "drive.sqlite3");
      if (!own) ::_exit(2);
      fs_.decide([&](std::string_view at) {
        if (at == point) ::raise(SIGKILL);
        return at == "export:unnamed" && !unnamed ? EOPNOTSUPP : 0;
      });
      (void)exporting::export_file(*own, session(), store(), node, destination.string(), overwrite);
      ::_exit(0);
    });
    EXPECT_TRUE(killed.killed()) << killed.describe();
    db_.emplace(must(db::Db::open(dir_ / "drive.sqlite3"), "reopening"));
  }

  // Exports the node over `destination` in a child process killed when the whole plaintext lies
  // under its temporary name beside it.
  void kill_export_at_link(const NodeId& node, const fs::path& destination) {
    kill_export_at("export:linked", node, destination, true);
  }

  // Unlocks the drive in a later process and checks what it tidied.
  void unlock_later(const Tidied& expected) {
    db_.reset();
    const auto unlocked = in_a_later_process([&] {
      auto own = db::Db::open(dir_ / "drive.sqlite3");
      if (!own) return 2;
      return after_unlock(*own, session(), store()) == expected ? 0 : 1;
    });
    EXPECT_EQ(unlocked.code, 0) << unlocked.describe();
    db_.emplace(must(db::Db::open(dir_ / "drive.sqlite3"), "reopening"));
  }

  std::int64_t export_records() {
    return count("SELECT COUNT(*) FROM drive_settings WHERE key LIKE 'export_in_progress:%'");
  }

  // Runs `body` in a child process, as a process started after everything made so far.
  static base::testing::ChildExit in_a_later_process(const std::function<int()>& body) {
    // More than a tick of the kernel's record of when the child started.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return base::testing::run_in_child([&] { ::_exit(body()); });
  }
};

TEST_F(Tidy, RemovesOnlyUnnamedObjectsOlderThanTheLastImportAndEveryRunningOne) {
  const auto old_orphan = plant_object();
  backdate(old_orphan);
  // Before any import completed nothing is taken for an import's leftover.
  EXPECT_EQ(remove(), 0u);
  EXPECT_TRUE(fs::exists(old_orphan));

  const auto imported = import_text(pattern(kMiB4 + 3));
  auto named = object_files();
  named.erase(old_orphan.filename().string());
  ASSERT_EQ(named.size(), 3u);  // two chunks and the manifest
  for (const auto& name : named) backdate(store().root() / name.substr(0, 2) / name);
  const auto new_orphan = plant_object();
  // Names that are not the store's own are no objects of ours.
  const auto upper = store().root() / "ab" / "ABCDEF0123456789ABCDEF0123456789";
  const auto astray = store().root() / "ab" / "cd0123456789abcdef0123456789abcd";
  const auto in_root = store().root() / ObjectId::generate().to_simple();
  for (const auto& path : {upper, astray, in_root}) {
    write_file(path, "not ours");
    backdate(path);
  }

  // An import still running elsewhere, started before the orphan was written: the orphan may be
  // one of its objects.
  {
    const auto running = must(store().claim_writes(), "claiming");
    for (const auto& entry : fs::directory_iterator(store().root())) {
      if (entry.path().filename().string().starts_with(".writing-")) {
        backdate(entry.path(), std::chrono::hours(2));
      }
    }
    EXPECT_EQ(remove(), 0u);
    EXPECT_TRUE(fs::exists(old_orphan));
  }

  EXPECT_EQ(remove(), 1u);
  EXPECT_FALSE(fs::exists(old_orphan));
  EXPECT_TRUE(fs::exists(new_orphan));  // not older than the last import
  for (const auto& path : {upper, astray, in_root}) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(object_files().size(), named.size() + 3);  // the new orphan, upper and astray
  const auto out = file("out");
  EXPECT_TRUE(exporting::export_file(db(), session(), store(), imported.node_id, out.string(),
                                     false));
}

// Imports killed before their transaction leave sealed objects that no row names; the next
// unlock removes them, while another process's import that is still writing keeps its own.
TEST_F(Tidy, AKilledImportsObjectsGoAtUnlockAndARunningImportsStay) {
  write_file(file("big.src"), pattern(3 * kMiB4, 4));
  db_.reset();  // the children open their own connections: none may cross a fork
  const auto killed = base::testing::run_in_child([&] {
    auto own = db::Db::open(dir_ / "drive.sqlite3");
    if (!own) ::_exit(2);
    std::atomic<int> renames = 0;
    fs_.decide([&](std::string_view point) {
      if (point == "store:put:rename" && ++renames == 3) ::raise(SIGKILL);
      return 0;
    });
    (void)import::import_file(*own, session(), store(), root_, file("big.src"), "big");
    ::_exit(0);
  });
  ASSERT_TRUE(killed.killed()) << killed.describe();
  db_.emplace(must(db::Db::open(dir_ / "drive.sqlite3"), "reopening"));
  const auto orphans = object_files();
  ASSERT_EQ(orphans.size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM objects"), 0);
  // Left by a run before the one that unlocks.
  for (const auto& name : orphans) backdate(store().root() / name.substr(0, 2) / name);

  const auto completed = import_text("completed");
  const auto recorded = object_files();

  write_file(file("running.src"), pattern(3 * kMiB4, 5));
  auto running = base::testing::ChildProcess::forked([&] {
    auto own = db::Db::open(dir_ / "drive.sqlite3");
    if (!own) ::_exit(2);
    std::atomic<int> renames = 0;
    fs_.decide([&](std::string_view point) {
      if (point == "store:put:rename" && ++renames == 2) {
        write_file(file("paused"), "");
        for (;;) ::pause();
      }
      return 0;
    });
    (void)import::import_file(*own, session(), store(), root_, file("running.src"), "running");
    ::_exit(0);
  });
  ASSERT_TRUE(running) << running.error();
  // Paused with at least one of its objects in place and not yet recorded.
  std::set<std::string> in_flight;
  const auto paused = running->wait_until(
      [&] {
        in_flight.clear();
        for (const auto& name : object_files()) {
          if (!recorded.contains(name)) in_flight.insert(name);
        }
        return fs::exists(file("paused")) && !in_flight.empty();
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(paused) << paused.error();

  const Tidied tidied = after_unlock(db(), session(), store());
  EXPECT_EQ(tidied, (Tidied{.export_leftovers = 0, .orphan_objects = 2}));
  const auto left = object_files();
  for (const auto& name : orphans) EXPECT_FALSE(left.contains(name)) << name;
  for (const auto& name : recorded) {
    if (!orphans.contains(name)) {
      EXPECT_TRUE(left.contains(name)) << name;
    }
  }
  for (const auto& name : in_flight) EXPECT_TRUE(left.contains(name)) << name;
  ASSERT_TRUE(running->kill().killed());
  EXPECT_TRUE(exporting::export_file(db(), session(), store(), completed.node_id,
                                     file("out").string(), false));
}

// An export over an existing file, killed when the whole plaintext lies under its temporary
// name beside the destination: the next unlock, in a later process, removes it even though
// nothing is exported into that folder again.
TEST_F(Tidy, AKilledExportsPlaintextGoesAtTheNextUnlock) {
  const auto imported = import_text("the secret plaintext");
  const base::testing::TempDir elsewhere;
  const auto out = elsewhere / "report.txt";
  write_file(out, "the file it replaces");
  kill_export_at_link(imported.node_id, out);

  std::vector<fs::path> leftovers;
  for (const auto& entry : fs::directory_iterator(elsewhere.path())) {
    if (entry.path() != out) leftovers.push_back(entry.path());
  }
  ASSERT_EQ(leftovers.size(), 1u);
  EXPECT_TRUE(leftovers[0].filename().string().starts_with(exporting::kTempPrefix));
  EXPECT_EQ(read_file(leftovers[0]), "the secret plaintext");
  EXPECT_EQ(read_file(out), "the file it replaces");
  EXPECT_EQ(export_records(), 1);

  unlock_later(Tidied{.export_leftovers = 1, .orphan_objects = 0});
  EXPECT_EQ(base::testing::names_in(elsewhere.path()), std::set<std::string>{"report.txt"});
  EXPECT_EQ(read_file(out), "the file it replaces");
  EXPECT_EQ(export_records(), 0);
}

// A new file's export killed once its whole plaintext is written, before it takes the
// destination's name: a file with no name leaves nothing, and its folder is not recorded; where
// the file system offers no unnamed files, the folder is recorded before the named file is
// made, and the next unlock removes it.
TEST_F(Tidy, AKilledNewFilesExportLeavesNothingOrARecordedLeftover) {
  const auto imported = import_text("the secret plaintext");
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed);
    const base::testing::TempDir elsewhere;
    kill_export_at("export:fsync", imported.node_id, elsewhere / "report.txt", false, unnamed);
    const auto left = base::testing::names_in(elsewhere.path());
    if (unnamed) {
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(export_records(), 0);
      continue;
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left.begin()->starts_with(exporting::kTempPrefix));
    EXPECT_EQ(export_records(), 1);
    unlock_later(Tidied{.export_leftovers = 1, .orphan_objects = 0});
    EXPECT_TRUE(base::testing::names_in(elsewhere.path()).empty());
    EXPECT_EQ(export_records(), 0);
  }
}

// A finished export leaves no record; a record whose folder is gone is dropped.
TEST_F(Tidy, FinishedExportsLeaveNoRecordAndGoneFoldersAreForgotten) {
  const auto imported = import_text("contents");
  ASSERT_TRUE(exporting::export_file(db(), session(), store(), imported.node_id,
                                     file("out").string(), false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM drive_settings WHERE key LIKE 'export_in_progress:%'"), 0);

  fs::path gone;
  {
    const base::testing::TempDir folder;
    gone = folder / "out";
    write_file(gone, "replaced");
    kill_export_at_link(imported.node_id, gone);
  }
  EXPECT_FALSE(fs::exists(gone.parent_path()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM drive_settings WHERE key LIKE 'export_in_progress:%'"), 1);
  EXPECT_EQ(after_unlock(db(), session(), store()), Tidied{});
  EXPECT_EQ(count("SELECT COUNT(*) FROM drive_settings WHERE key LIKE 'export_in_progress:%'"), 0);
}

}  // namespace
}  // namespace tamblorix::core::tidy
