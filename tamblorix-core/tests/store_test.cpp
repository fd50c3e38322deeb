/*
 * Runs the object store on a real temporary folder, through a file layer that can fail a chosen
 * step, run code just before it, or take back whatever was not forced to disk. A write passes
 * through the steps create_shard, create, write, fsync, rename and sync_dir, and the tests
 * interrupt it at each of them. After every interruption they look at the disk directly: the
 * object's path must hold the old bytes or the new ones in full, and temporary files must be gone
 * at once or after the next open, which sweeps them. The remaining tests cover listing,
 * permissions, and the refusal of objects whose type or size is wrong.
 */
#include "tamblorix/core/store.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>

#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/fault_fs.hpp"
#include "test_support.hpp"

namespace tamblorix::core::store {
namespace {

using contracts::error::ErrorKind;
using contracts::ids::ObjectId;
using testing::names_in;
using testing::TempDir;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// A fixed id lets tests spell out the expected names: the first two hex digits, 0f, name the shard
// folder, and all 32 digits without hyphens name the file.
const ObjectId kId = *ObjectId::parse("0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0");

// Bytes step by 7 and wrap at 256: seed 1 gives 1, 8, 15 and so on, with 4 at index 37. Two
// different seeds differ at every index, so old and new contents cannot be mistaken for each other
// even in part.
Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// Reads the disk without going through the store, so checks on a write do not depend on
// read_object being right.
Bytes file_bytes(const fs::path& path) {
  const std::string text = testing::read_file(path);
  return Bytes(text.begin(), text.end());
}

// Makes the `hit`-th step at `point` (counting from 1) of `fs` fail with `errnum`, or run `action`.
class ScopedFault {
 public:
  // With errnum 0 the step is not failed: the action runs and the write goes on.
  ScopedFault(base::testing::FaultFs& fs, std::string point, int errnum, int hit = 1,
              std::function<void()> action = {})
      : fs_(fs) {
    fs_.on(std::move(point), hit, errnum, std::move(action));
  }
  // A copy would clear the faults a second time, when its own scope ends.
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
  // clear() is not told which fault to drop, so keep one ScopedFault at a time on a given layer.
  ~ScopedFault() { fs_.clear(); }

 private:
  base::testing::FaultFs& fs_;
};

class Store : public ::testing::Test {
 protected:
  // A fatal failure here stops the test body from running, so store() is not used on an empty
  // optional.
  void SetUp() override {
    auto opened = ObjectStore::open(dir_ / "objects", fs_);
    ASSERT_TRUE(opened) << opened.error().detail();
    store_.emplace(std::move(*opened));
  }

  const ObjectStore& store() const { return *store_; }

  // Members are destroyed in reverse order: the store goes first, then the file layer it was
  // opened with, then the folder. Keep this order when adding members.
  TempDir dir_;
  base::testing::FaultFs fs_;
  std::optional<ObjectStore> store_;
};

TEST_F(Store, NamesShardFileAndTemporaryFileByTheIdsHexDigits) {
  EXPECT_EQ(store().shard_dir(kId), dir_ / "objects" / "0f");
  EXPECT_EQ(store().object_path(kId), dir_ / "objects" / "0f" / "0f1e2d3c4b5a49788796a5b4c3d2e1f0");

  // Just before the rename the bytes are whole under the temporary name, and only there.
  const Bytes bytes = pattern(100, 1);
  // The action records what it sees and the checks come after the write. If the rename step were
  // not reached, the empty set and the false would fail them.
  std::set<std::string> seen;
  bool temp_whole = false;
  {
    const ScopedFault look(fs_, "store:put:rename", 0, 1, [&] {
      seen = names_in(store().shard_dir(kId));
      temp_whole =
          file_bytes(store().shard_dir(kId) / ".tmp-0f1e2d3c4b5a49788796a5b4c3d2e1f0") == bytes;
    });
    ASSERT_TRUE(store().put_object(kId, bytes));
  }
  EXPECT_EQ(seen, std::set<std::string>{".tmp-0f1e2d3c4b5a49788796a5b4c3d2e1f0"});
  EXPECT_TRUE(temp_whole);
  EXPECT_EQ(names_in(store().shard_dir(kId)),
            std::set<std::string>{"0f1e2d3c4b5a49788796a5b4c3d2e1f0"});

  // The objects, their shard folders and the root are the user's alone.
  const auto mode_of = [](const fs::path& path) {
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so an
    // unexpected special bit fails the comparison too.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(store().object_path(kId)), 0600u);
  EXPECT_EQ(mode_of(store().shard_dir(kId)), 0700u);
  EXPECT_EQ(mode_of(store().root()), 0700u);
}

TEST_F(Store, WritesReadsReplacesAndDeletesWholeObjects) {
  const ObjectId id = ObjectId::generate();
  // One id takes all three sizes in turn: large, empty, then 40 bytes. Each write replaces a
  // different length, so bytes left over from the previous object would show in the comparison.
  for (const Bytes& bytes : {pattern(3 * 1024 * 1024 + 17, 9), Bytes{}, pattern(40, 2)}) {
    auto written = store().put_object(id, bytes);
    ASSERT_TRUE(written) << written.error().detail();
    EXPECT_EQ(*written, bytes.size());
    auto read = store().read_object(id, bytes.size());
    ASSERT_TRUE(read) << read.error().detail();
    EXPECT_EQ(*read, bytes);
  }
  ASSERT_TRUE(store().delete_object(id));
  ASSERT_TRUE(store().delete_object(id));  // already gone: still success
  // Deleting the object leaves its shard folder in place.
  EXPECT_TRUE(fs::is_directory(store().shard_dir(id)));

  // An expected size of 0 does not make an absent file count as an empty object.
  auto missing = store().read_object(id, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::kObjectNotFound);
  EXPECT_EQ(missing.error().detail(), id.to_string());
}

TEST_F(Store, ListsStoredObjectsAndSkipsEverythingElse) {
  const ObjectId a = ObjectId::generate();
  const ObjectId b = ObjectId::generate();
  ASSERT_TRUE(store().put_object(a, pattern(10, 1)));
  // An object of no bytes is still an object and is listed with size 0.
  ASSERT_TRUE(store().put_object(b, pattern(0, 1)));
  // A file named by the hyphenated id counts too.
  const ObjectId hyphenated = ObjectId::generate();
  fs::create_directories(store().shard_dir(hyphenated));
  testing::write_file(store().shard_dir(hyphenated) / hyphenated.to_string(), "abc");
  // Skipped: a temporary file, a name that is no id, a link whose target is gone, a file
  // directly under the root, a file name that is not UTF-8.
  const fs::path shard = store().shard_dir(a);
  testing::write_file(shard / (".tmp-" + ObjectId::generate().to_simple()), "partial");
  testing::write_file(shard / "notes.txt", "x");
  // The link's name is a valid id, so the name alone would not get it skipped.
  fs::create_symlink(shard / "gone", shard / ObjectId::generate().to_simple());
  testing::write_file(store().root() / ObjectId::generate().to_simple(), "x");
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. One such name must not make the whole
  // listing fail.
  testing::write_file(shard / std::string("\xff\xfe", 2), "x");

  auto found = store().stored_objects();
  ASSERT_TRUE(found) << found.error().detail();
  std::vector<std::pair<ObjectId, std::uint64_t>> summary;
  for (const StoredObject& object : *found) {
    summary.emplace_back(object.id, object.size);
    EXPECT_GT(object.modified_at, 0);
  }
  // The order of the listing is not part of the contract, hence the unordered match. The 3 is the
  // length of "abc".
  EXPECT_THAT(summary,
              UnorderedElementsAre(std::pair(a, 10u), std::pair(b, 0u), std::pair(hyphenated, 3u)));

  // A file dated before 1970 reports time 0.
  const struct timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, store().object_path(a).c_str(), times, 0), 0);
  found = store().stored_objects();
  ASSERT_TRUE(found);
  for (const StoredObject& object : *found) {
    if (object.id == a) {
      EXPECT_EQ(object.modified_at, 0);
    }
  }

  // A root that has vanished reads as a store with no objects, not as an error.
  fs::remove_all(store().root());
  auto none = store().stored_objects();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(StoreOpen, SweepsInterruptedWritesFromShardFoldersOnly) {
  TempDir dir;
  const fs::path root = dir / "objects";
  fs::create_directories(root / "ab");
  fs::create_directories(root / "cd");
  const std::string kept_at_root = ".tmp-" + ObjectId::generate().to_simple();
  testing::write_file(root / kept_at_root, "not in a shard");
  testing::write_file(root / "ab" / (".tmp-" + ObjectId::generate().to_simple()), "partial");
  // The prefix alone already counts as a temporary name, which makes this the second of the two
  // files swept; ".tmp" lacks the hyphen and stays.
  testing::write_file(root / "cd" / ".tmp-", "shortest temporary name");
  testing::write_file(root / "cd" / ".tmp", "too short to be one");

  // The capture has to start before open, because the sweep and its log line happen inside it.
  const testing::LogCapture log;
  auto store = ObjectStore::open(root);
  ASSERT_TRUE(store) << store.error().detail();
  EXPECT_THAT(log.lines(), ::testing::Contains("info removed interrupted object writes count=2"));
  EXPECT_TRUE(fs::exists(root / kept_at_root));
  EXPECT_TRUE(fs::exists(root / "cd" / ".tmp"));
  EXPECT_TRUE(names_in(root / "ab").empty());

  // The first sweep left nothing behind, so a repeat succeeds with a count of 0.
  auto again = store->sweep_temp_files();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

TEST(StoreOpen, FailsWhenItCannotCreateTheRootOrSweep) {
  TempDir dir;
  testing::write_file(dir / "file", "x");
  // The parent of the root is a regular file, so no folder can be created below it.
  auto under_file = ObjectStore::open(dir / "file" / "objects");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().detail(), "store:create_root:io");  // ENOTDIR

  // A folder under a temporary name cannot be removed as a file.
  fs::create_directories(dir / "objects" / "ab" / ".tmp-folder");
  // A leftover that cannot be removed makes open fail as a whole; it is not skipped.
  auto blocked = ObjectStore::open(dir / "objects");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(blocked.error().detail(), "store:sweep:io");  // EISDIR
}

TEST_F(Store, FailedWritesLeaveTheEarlierObjectAndNoTemporaryFile) {
  const Bytes before = pattern(64, 3);
  const Bytes after = pattern(2 * 1024 * 1024 + 5, 4);  // three pieces
  // A full disk has its own error kind and no detail, whichever step hits it. Other errors are
  // internal, with a detail made of the step's area and the error's name. The shard folder step
  // reports under its own area, "store:create_shard", though its fault point starts with
  // "store:put". The write step runs three times for these bytes, so hit 3 fails on the last
  // piece.
  const struct {
    const char* point;
    int hit;
    int errnum;
    ErrorKind kind;
    const char* detail;
  } cases[] = {
      {"store:put:create", 1, ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:put:write", 1, ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:put:write", 3, ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:put:fsync", 1, ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:put:rename", 1, ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:put:create_shard", 1, ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:put:create", 1, EACCES, ErrorKind::kInternal, "store:put:permission_denied"},
      {"store:put:write", 2, EIO, ErrorKind::kInternal, "store:put:io"},
      {"store:put:fsync", 1, EIO, ErrorKind::kInternal, "store:put:io"},
      {"store:put:rename", 1, EINVAL, ErrorKind::kInternal, "store:put:invalid_input"},
      {"store:put:create_shard", 1, EACCES, ErrorKind::kInternal,
       "store:create_shard:permission_denied"},
  };
  // The same write in one call and in the two parts of begin_put and finish.
  const std::function<Result<std::uint64_t>()> ways[] = {
      [&] { return store().put_object(kId, after); },
      [&]() -> Result<std::uint64_t> { return TRY(store().begin_put(kId, after)).finish(); }};
  // Stored once for all cases: each failed write must leave it intact, so the loop has no need to
  // restore it.
  ASSERT_TRUE(store().put_object(kId, before));
  for (const auto& c : cases) {
    for (const auto& write : ways) {
      // `write` refers to an element of the array, so comparing its address with the start of the
      // array tells the first way from the second.
      SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.hit) + " errno " +
                   std::to_string(c.errnum) + (&write == ways ? " whole" : " in parts"));
      {
        const ScopedFault fault(fs_, c.point, c.errnum, c.hit);
        auto written = write();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), c.kind);
        EXPECT_EQ(written.error().detail(), c.detail);
      }
      EXPECT_EQ(file_bytes(store().object_path(kId)), before);
      EXPECT_EQ(names_in(store().shard_dir(kId)),
                std::set<std::string>{"0f1e2d3c4b5a49788796a5b4c3d2e1f0"});
    }
  }
  // A write begun and dropped unfinished leaves no temporary file either.
  ASSERT_TRUE(store().begin_put(kId, after));
  EXPECT_EQ(names_in(store().shard_dir(kId)),
            std::set<std::string>{"0f1e2d3c4b5a49788796a5b4c3d2e1f0"});
  // A failed flush of the folder after the rename fails the write: a power loss could still
  // take the rename back, so nothing may name the object yet. The file itself is whole.
  for (const auto& [errnum, kind, detail] :
       {std::tuple{EIO, ErrorKind::kInternal, "store:sync_dir:io"},
        std::tuple{ENOSPC, ErrorKind::kStorageFull, ""}}) {
    // Unlike the steps above, this one fails after the rename, so the new bytes are already at the
    // object's path although the caller gets an error.
    const ScopedFault fault(fs_, "store:put:sync_dir", errnum);
    auto written = store().put_object(kId, after);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), kind);
    EXPECT_EQ(written.error().detail(), detail);
  }
  EXPECT_EQ(file_bytes(store().object_path(kId)), after);
}

TEST_F(Store, AFullDiskOnReadOrDeleteIsStorageFull) {
  ASSERT_TRUE(store().put_object(kId, pattern(10, 1)));
  const struct {
    const char* point;
    int errnum;
    ErrorKind kind;
    const char* detail;
  } cases[] = {
      {"store:read", ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:read", EACCES, ErrorKind::kInternal, "store:read:permission_denied"},
      {"store:delete", ENOSPC, ErrorKind::kStorageFull, ""},
      {"store:delete", EIO, ErrorKind::kInternal, "store:delete:io"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    const ScopedFault fault(fs_, c.point, c.errnum);
    // Starts out as success. If the read unexpectedly works, `done` stays that way and the
    // ASSERT_FALSE below catches it.
    Result<void> done;
    if (std::string_view(c.point) == "store:read") {
      // The object has 10 bytes, not 100. The injected error must come back first; a size check
      // would have given an integrity failure instead.
      auto read = store().read_object(kId, 100);
      if (!read) done = std::unexpected(read.error());
    } else {
      done = store().delete_object(kId);
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), c.kind);
    EXPECT_EQ(done.error().detail(), c.detail);
  }
  // Both delete cases failed, so the object must still be there.
  EXPECT_TRUE(fs::exists(store().object_path(kId)));
}

TEST_F(Store, AnythingButAFileOfTheCatalogueSizeIsAnIntegrityFailure) {
  // Exactly the expected 10 bytes, so a store that followed the link would find the right size and
  // accept it.
  testing::write_file(dir_ / "elsewhere", std::string(10, 's'));
  const struct {
    const char* what;
    // Puts something other than a proper 10-byte file at the object's path. The pipe has no
    // writer, so a plain blocking open for reading would hang the test. The two files, of 9 and 11
    // bytes, miss the size by one on either side.
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"link", [&](const fs::path& at) { fs::create_symlink(dir_ / "elsewhere", at); }},
      {"folder", [](const fs::path& at) { fs::create_directories(at); }},
      {"pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"shorter file", [](const fs::path& at) { testing::write_file(at, std::string(9, 'x')); }},
      {"longer file", [](const fs::path& at) { testing::write_file(at, std::string(11, 'x')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ObjectId id = ObjectId::generate();
    fs::create_directories(store().shard_dir(id));
    c.plant(store().object_path(id));
    auto read = store().read_object(id, 10);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::kObjectIntegrityFailed);
    EXPECT_EQ(read.error().detail(), id.to_string());
  }
}

TEST_F(Store, APlantedHugeObjectIsRefusedWithoutBeingRead) {
  const ObjectId id = ObjectId::generate();
  fs::create_directories(store().shard_dir(id));
  {
    // A sparse gibibyte: no disk is spent, but reading it whole would take that much memory.
    std::ofstream(store().object_path(id)).close();
    fs::resize_file(store().object_path(id), std::uint64_t{1} << 30);
  }
  // The peak memory figure can rise but not fall, so the difference is what the read added to it.
  // Reading the whole file would add about 1048576 kilobytes, four times the limit of 262144
  // checked below.
  rusage before{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
  auto read = store().read_object(id, 4096);
  rusage after{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::kObjectIntegrityFailed);
  // The peak memory of the process (kilobytes) did not take in the file.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}

// Runs put_object in a child process that is killed (SIGKILL) at the `hit`-th step `point`,
// and checks what a crash at that moment leaves behind.
// A power loss takes back what was not forced to disk: a write that returned keeps its object;
// a write finished in parts has its rename undone until sync_shards forces the folder.
TEST_F(Store, AReturnedWriteSurvivesAPowerLoss) {
  const Bytes first = pattern(1000, 5);
  const Bytes second = pattern((std::size_t{1} << 20) + 10, 6);  // two writes
  ASSERT_TRUE(store().put_object(kId, first));
  // put_object forces the folder before it returns, so this object outlives the loss with no
  // sync_shards call.
  fs_.drop_unsynced();
  EXPECT_EQ(file_bytes(store().object_path(kId)), first);

  // The unforced round has to come first: it falls back to `first`, which the second round then
  // replaces for good. In the other order the fallback would be `second`, and the check would
  // fail.
  for (const bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "folder forced" : "folder not forced");
    auto pending = store().begin_put(kId, second);
    ASSERT_TRUE(pending);
    // finish consumes the pending write, hence the move. It renames the file but leaves the folder
    // unforced.
    ASSERT_TRUE(std::move(*pending).finish());
    if (synced) {
      // Takes object ids and forces the shard folders that hold them, which makes the rename last.
      ASSERT_TRUE(store().sync_shards(std::array{kId}));
    }
    fs_.drop_unsynced();
    EXPECT_EQ(file_bytes(store().object_path(kId)), synced ? second : first);
    ASSERT_TRUE(ObjectStore::open(store().root()));  // sweeps what the loss left
  }
}

// Adds a write that dies midway. The kill happens in a child process, so the test itself survives
// and can inspect the same folder afterwards.
class StoreCrash : public Store {
 protected:
  void put_and_die(const char* point, int hit, const Bytes& bytes) {
    const auto exit = base::testing::run_in_child([&] {
      // Armed inside the child, so the parent's file layer keeps no trap. SIGKILL cannot be caught
      // and no destructor runs, so the cleanup that removes the temporary file after an ordinary
      // failure does not happen here.
      fs_.on(point, hit, 0, [] { ::raise(SIGKILL); });
      (void)store().put_object(kId, bytes);
      ::_exit(0);  // the point was never reached
    });
    // A child that exits normally means the step was not reached. That must fail, or a misspelt
    // point would pass without testing anything.
    ASSERT_TRUE(exit.killed()) << point << " #" << hit << " was not reached: " << exit.describe();
  }
};

TEST_F(StoreCrash, AKilledWriteLeavesTheOldOrTheNewObjectNeverAPart) {
  const Bytes old_bytes = pattern(1000, 5);
  const Bytes new_bytes = pattern(2 * 1024 * 1024 + 100, 6);  // written in three pieces
  // Each kill comes just before the named step. At create there is no temporary file yet, and from
  // the first write up to the rename there is one. At sync_dir the rename is done, so the new
  // object is whole and nothing is left over, although put_object had not returned.
  const struct {
    const char* point;
    int hit;
    bool new_object_whole;  // else the old object is still there
    std::uint64_t leftovers;
  } cases[] = {
      {"store:put:create_shard", 1, false, 0}, {"store:put:create", 1, false, 0},
      {"store:put:write", 1, false, 1},  // the temporary file exists, empty
      {"store:put:write", 2, false, 1},  // one piece written
      {"store:put:write", 3, false, 1},  // two pieces written
      {"store:put:fsync", 1, false, 1},        {"store:put:rename", 1, false, 1},
      {"store:put:sync_dir", 1, true, 0},
  };
  for (const bool had_old : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.point) + " #" + std::to_string(c.hit) +
                   (had_old ? " over an old object" : " as a new object"));
      (void)store().delete_object(kId);
      // The earlier object was deleted just above, so each case starts from a known state: the old
      // bytes, or no object at all.
      if (had_old) {
        ASSERT_TRUE(store().put_object(kId, old_bytes));
      }

      // The shard folder usually exists already from earlier rounds, yet the create_shard step is
      // still passed, so its case can be reached.
      put_and_die(c.point, c.hit, new_bytes);

      const fs::path path = store().object_path(kId);
      if (c.new_object_whole) {
        EXPECT_EQ(file_bytes(path), new_bytes);
      } else if (had_old) {
        // A write killed before the rename must not have touched the object it was to replace.
        EXPECT_EQ(file_bytes(path), old_bytes);
      } else {
        EXPECT_FALSE(fs::exists(path));
      }

      const testing::LogCapture log;
      // Reopening stands for the restart after a crash, when open clears up what the killed write
      // left.
      auto reopened = ObjectStore::open(store().root());
      ASSERT_TRUE(reopened) << reopened.error().detail();
      if (c.leftovers > 0) {
        EXPECT_THAT(log.lines(),
                    ::testing::Contains("info removed interrupted object writes count=1"));
      } else {
        // With nothing to sweep, open must log nothing at all, not a line with a count of 0.
        EXPECT_TRUE(log.lines().empty());
      }
      if (fs::exists(store().shard_dir(kId))) {
        for (const auto& name : names_in(store().shard_dir(kId))) {
          EXPECT_FALSE(name.starts_with(".tmp-")) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamblorix::core::store
