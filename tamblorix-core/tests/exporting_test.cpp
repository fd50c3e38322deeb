#include "tamblorix/core/exporting.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "file_fixture.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"

namespace tamblorix::core::exporting {
namespace {

using contracts::error::ErrorKind;
using contracts::ids::NodeId;
using testing::kMiB4;
using testing::pattern;
using testing::read_file;
using testing::write_file;

class ExportTest : public testing::FileTest {
 public:
  // For the damage functions of the table below.
  using CatalogueTest::db;
  using FileTest::file;
  using FileTest::store;

  std::vector<db::ChunkRow> chunks(const import::ImportedFile& file) {
    return must(db::chunks_for_version(db(), file.version_id), "chunks");
  }

  // Makes what killed exports left in the destination folder look as a later run sees it.
  void age_leftovers() {
    for (const auto& entry : std::filesystem::directory_iterator(file(""))) {
      if (entry.path().filename().string().starts_with(kTempPrefix)) {
        base::testing::backdate(entry.path());
      }
    }
  }

  // Files in the destination folder other than the sources the test wrote.
  std::vector<std::string> outputs() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file(""))) {
      const auto name = entry.path().filename().string();
      if (!name.ends_with(".src")) names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
  }
};

// The audit events of exports, as (type, node) in the order written.
std::vector<std::pair<std::string, NodeId>> export_events(const std::vector<db::AuditRow>& log) {
  std::vector<std::pair<std::string, NodeId>> out;
  for (const auto& row : log) {
    if (row.event_type == "file_exported" || row.event_type == "plaintext_downloaded") {
      out.emplace_back(row.event_type, row.node_id.value_or(NodeId{}));
    }
  }
  return out;
}

TEST_F(ExportTest, RoundTripIsByteIdentical) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, kMiB4, kMiB4 + 1, 3 * kMiB4 + 12345}) {
    SCOPED_TRACE(size);
    const std::string contents = pattern(size, static_cast<std::uint32_t>(size));
    const auto imported = import_text(contents);
    const auto out = file("out");
    const auto exported = must(
        export_file(db(), session(), store(), imported.node_id, out.string(), true), "exporting");
    EXPECT_EQ(exported.bytes, size);
    EXPECT_EQ(exported.version_id, imported.version_id);
    EXPECT_EQ(read_file(out), contents);
    EXPECT_EQ(outputs(), std::vector<std::string>{"out"});
  }
  const auto log = events();
  ASSERT_GE(log.size(), 2U);
  EXPECT_EQ(log[log.size() - 2].event_type, "file_exported");
  EXPECT_EQ(log.back().event_type, "plaintext_downloaded");
  EXPECT_EQ(log.back().severity, "warning");
}

TEST_F(ExportTest, ExistingDestinationNeedsOverwrite) {
  const auto imported = import_text("new contents");
  write_file(file("out"), "old");
  const auto refused =
      export_file(db(), session(), store(), imported.node_id, file("out").string(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "export:destination_exists");
  EXPECT_EQ(read_file(file("out")), "old");
  EXPECT_TRUE(export_file(db(), session(), store(), imported.node_id, file("out").string(), true));
  EXPECT_EQ(read_file(file("out")), "new contents");
  EXPECT_EQ(outputs(), std::vector<std::string>{"out"});
}

// Failing flushes: the file's before it takes its name leaves nothing and records nothing; the
// folder's, once the whole file is forced and named, fails the export but the file stays and
// its events are recorded, as plaintext lies on the disk.
TEST_F(ExportTest, FailedFlushesReportAndRecordWhatIsOnDisk) {
  const auto imported = import_text("contents");
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder);
    const auto out = file(folder ? "kept" : "absent");
    const std::size_t before = export_events(events()).size();
    fs_.on(folder ? "export:sync_dir" : "export:fsync", 1, EIO);
    const auto failed =
        export_file(db(), session(), store(), imported.node_id, out.string(), false);
    fs_.clear();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().detail(), "export:sync:io");
    EXPECT_EQ(std::filesystem::exists(out), folder);
    EXPECT_EQ(export_events(events()).size(), before + (folder ? 2 : 0));
  }
  EXPECT_EQ(outputs(), std::vector<std::string>{"kept"});
}

// Each damage is found, no file appears at the destination, and a file already there (to be
// overwritten) is left exactly as it was. Nothing else is left in the folder.
TEST_F(ExportTest, DamageFailsAndLeavesDestinationAlone) {
  struct Case {
    const char* name;
    ErrorKind kind;
    void (*damage)(ExportTest&, const import::ImportedFile&);
  };
  const Case cases[] = {
      {"flipped byte", ErrorKind::kObjectIntegrityFailed,
       [](ExportTest& t, const import::ImportedFile& f) {
         const auto path = t.store().object_path(t.chunks(f)[1].object_id);
         std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
         io.seekg(100);
         const char c = static_cast<char>(io.get());
         io.seekp(100);
         io.put(static_cast<char>(c ^ 1));
       }},
      {"swapped chunks", ErrorKind::kObjectIntegrityFailed,
       [](ExportTest& t, const import::ImportedFile& f) {
         const auto rows = t.chunks(f);
         const auto a = t.store().object_path(rows[0].object_id);
         const auto b = t.store().object_path(rows[1].object_id);
         std::filesystem::rename(a, t.file("swap"));
         std::filesystem::rename(b, a);
         std::filesystem::rename(t.file("swap"), b);
       }},
      {"missing chunk", ErrorKind::kObjectNotFound,
       [](ExportTest& t, const import::ImportedFile& f) {
         std::filesystem::remove(t.store().object_path(t.chunks(f)[2].object_id));
       }},
      // Chunks are opened ahead of the one being written; the first failure in file order is
      // still the one reported.
      {"flipped byte before a missing chunk", ErrorKind::kObjectIntegrityFailed,
       [](ExportTest& t, const import::ImportedFile& f) {
         const auto rows = t.chunks(f);
         std::fstream io(t.store().object_path(rows[1].object_id),
                         std::ios::in | std::ios::out | std::ios::binary);
         io.seekg(100);
         const char c = static_cast<char>(io.get());
         io.seekp(100);
         io.put(static_cast<char>(c ^ 1));
         io.close();
         std::filesystem::remove(t.store().object_path(rows[2].object_id));
       }},
      {"damaged manifest", ErrorKind::kManifestInvalid,
       [](ExportTest& t, const import::ImportedFile& f) {
         const auto version = *must(db::get_file_version(t.db(), f.version_id), "version");
         const auto path = t.store().object_path(*version.manifest_object_id);
         std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
         // Flipped, not overwritten: a byte that already held the new value damages nothing.
         io.seekg(30);
         const char c = static_cast<char>(io.get());
         io.seekp(30);
         io.put(static_cast<char>(c ^ 1));
       }},
  };
  for (const Case& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", existing destination" : ""));
      const auto imported = import_text(pattern(2 * kMiB4 + 7, 9));
      c.damage(*this, imported);
      const auto out = file("out");
      std::filesystem::remove(out);
      if (existing) write_file(out, "the user's own file");
      const auto result =
          export_file(db(), session(), store(), imported.node_id, out.string(), true);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), c.kind) << result.error().detail();
      if (existing) {
        EXPECT_EQ(read_file(out), "the user's own file");
        EXPECT_EQ(outputs(), std::vector<std::string>{"out"});
      } else {
        EXPECT_TRUE(outputs().empty());
      }
    }
  }
}

// Catalogue rows that disagree with the manifest in any compared respect stop the export before
// the destination is touched; the manifest's entries are compared one by one with the rows.
TEST_F(ExportTest, ChunkRowsThatDisagreeWithTheManifestAreRefused) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a plaintext size", "UPDATE file_chunks SET plaintext_size = 6 WHERE chunk_index = 2"},
      {"a hash", "UPDATE file_chunks SET ciphertext_hash = zeroblob(32) WHERE chunk_index = 1"},
      {"an index", "UPDATE file_chunks SET chunk_index = 9 WHERE chunk_index = 2"},
      {"a row fewer", "DELETE FROM file_chunks WHERE chunk_index = 2"},
      {"the version's size", "UPDATE file_versions SET size_bytes = size_bytes + 1"},
  };
  for (const auto& [name, damage] : cases) {
    SCOPED_TRACE(name);
    const auto imported = import_text(pattern(2 * kMiB4 + 7, 3));
    // Every file's rows are changed, and only this one's are exported.
    EXPECT_GE(must(db().execute(damage), "damaging the rows"), 1U);
    const auto out = file("out");
    const auto result = export_file(db(), session(), store(), imported.node_id, out.string(), true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::kManifestInvalid);
    EXPECT_EQ(result.error().detail(),
              "export:chunk_table_mismatch:" + imported.version_id.to_string());
    EXPECT_TRUE(outputs().empty());
  }
}

TEST_F(ExportTest, CrashWhileOverwritingKeepsTheOldFile) {
  const std::string contents = pattern(6 * kMiB4, 3);
  const auto imported = import_text(contents);
  const std::string old = "the previous version";
  const auto out = file("out");
  write_file(out, old);

  auto child = base::testing::ChildProcess::forked([&] {
    auto own = db::Db::open(dir_ / "drive.sqlite3");
    if (!own) ::_exit(2);
    for (;;) (void)export_file(*own, session(), store(), imported.node_id, out.string(), true);
  });
  ASSERT_TRUE(child) << child.error();
  // Killed once the first export is writing its plaintext: the child holds a non-empty file
  // open in the destination folder other than the sources and the old file.
  const std::filesystem::path fds = "/proc/" + std::to_string(child->pid()) + "/fd";
  const auto writing = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code gone;  // the descriptor may be closed meanwhile
      const auto target = std::filesystem::read_symlink(entry.path(), gone).string();
      if (gone || !target.starts_with(file("").string()) || target.ends_with(".src") ||
          target == out.string()) {
        continue;
      }
      if (std::filesystem::file_size(entry.path(), gone) > 0 && !gone) return true;
    }
    return false;
  };
  const auto started =
      child->wait_until(writing, std::chrono::seconds(10), std::chrono::microseconds(500));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(child->kill().killed());

  EXPECT_EQ(read_file(out), old);
  // No plaintext stays behind: the file being written had no name yet, or the next export into
  // the folder, in a later run, sweeps it.
  age_leftovers();
  EXPECT_TRUE(
      export_file(db(), session(), store(), imported.node_id, file("second").string(), true));
  EXPECT_EQ(outputs(), (std::vector<std::string>{"out", "second"}));
}

// Only what is ours, older than this process and not locked by a running export is swept, and
// by every export into the folder, also one that is refused.
TEST_F(ExportTest, LeftoversOfKilledExportsAreSweptButLiveOnesAreNot) {
  const auto imported = import_text("contents");
  const std::string stale = std::string(kTempPrefix) + std::string(32, 'a');
  const std::string live = std::string(kTempPrefix) + std::string(32, 'b');
  const std::string fresh = std::string(kTempPrefix) + std::string(32, 'c');
  const std::string foreign = std::string(kTempPrefix) + "notes";
  for (const auto& name : {stale, live, fresh, foreign}) write_file(file(name), "plaintext");
  // Left by an earlier run; the fresh one was named a moment ago, and may not be locked yet.
  for (const auto& name : {stale, live, foreign}) base::testing::backdate(file(name));
  // A running export holds a lock on its file.
  const int held = ::open(file(live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  write_file(file("out"), "there already");
  const auto refused =
      export_file(db(), session(), store(), imported.node_id, file("out").string(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "export:destination_exists");
  ::close(held);
  EXPECT_EQ(outputs(), (std::vector<std::string>{live, fresh, foreign, "out"}));
}

TEST_F(ExportTest, OverwritingKeepsTheReplacedFilesModeAndANewFileGetsTheUsualOne) {
  const auto imported = import_text("contents");
  for (const mode_t mode : {0600, 0640, 0604}) {
    SCOPED_TRACE(mode);
    write_file(file("out"), "old");
    ASSERT_EQ(::chmod(file("out").c_str(), mode), 0);
    ASSERT_TRUE(
        export_file(db(), session(), store(), imported.node_id, file("out").string(), true));
    EXPECT_EQ(read_file(file("out")), "contents");
    EXPECT_EQ(std::filesystem::status(file("out")).permissions(),
              static_cast<std::filesystem::perms>(mode));
  }
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(export_file(db(), session(), store(), imported.node_id, file("new").string(), false));
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(file("new")).permissions(),
            static_cast<std::filesystem::perms>(0644));
}

TEST_F(ExportTest, RefusesDestinationsInsideTheDrivesOwnData) {
  const auto imported = import_text("contents");
  std::filesystem::create_directory_symlink(store().root(), file("objects link"));
  const auto chunk = chunks(imported).at(0).object_id;
  for (const auto& destination :
       {store().root() / "planted", store().object_path(chunk), file("objects link") / "y"}) {
    SCOPED_TRACE(destination);
    const auto refused =
        export_file(db(), session(), store(), imported.node_id, destination.string(), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().detail(), "export:destination_in_data_folder");
  }
}

std::vector<std::pair<std::string, NodeId>> pairs_for(const std::vector<NodeId>& nodes) {
  std::vector<std::pair<std::string, NodeId>> out;
  for (const auto& node : nodes) {
    out.emplace_back("file_exported", node);
    out.emplace_back("plaintext_downloaded", node);
  }
  return out;
}

TEST_F(ExportTest, BatchWritesEveryFileAndRecordsEachInTargetOrder) {
  std::filesystem::create_directories(file("sub"));
  const std::size_t sizes[] = {0, 1, kMiB4, kMiB4 + 1, 3, 2 * kMiB4 + 5, 17, kMiB4 - 1};
  std::vector<std::string> contents;
  std::vector<ExportTarget> targets;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    contents.push_back(pattern(sizes[i], static_cast<std::uint32_t>(i + 1)));
    const auto imported = import_text(contents.back(), "f" + std::to_string(i));
    // Two folders, so that files of one batch go to different places.
    const auto folder = i % 2 == 0 ? file("") : file("sub");
    targets.push_back({imported.node_id, (folder / ("out" + std::to_string(i))).string(), false});
  }
  const auto results = export_files(db(), session(), store(), targets);
  ASSERT_EQ(results.size(), targets.size());
  std::vector<NodeId> nodes;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i]) << results[i].error().detail();
    EXPECT_EQ(results[i]->node_id, targets[i].node);
    EXPECT_EQ(results[i]->bytes, sizes[i]);
    EXPECT_EQ(read_file(targets[i].destination), contents[i]);
    nodes.push_back(targets[i].node);
  }
  EXPECT_EQ(export_events(events()), pairs_for(nodes));
  EXPECT_EQ(outputs(), (std::vector<std::string>{"out0", "out2", "out4", "out6", "sub"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file("sub")), {}), 4);
}

// A file that fails, in preparation or while being written, fails alone: the files before and
// after it are exported and recorded, and it leaves its destination as it was.
TEST_F(ExportTest, BatchFileThatFailsFailsAlone) {
  std::vector<std::string> contents;
  std::vector<import::ImportedFile> imported;
  for (std::uint32_t i = 0; i < 5; ++i) {
    contents.push_back(pattern(kMiB4 + 3, i + 1));
    imported.push_back(import_text(contents.back(), "f" + std::to_string(i)));
  }
  const auto damaged = chunks(imported[2])[1].object_id;
  {
    std::fstream io(store().object_path(damaged), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(100);
    io.put('\x5a');
  }
  write_file(file("out2"), "the user's own file");
  std::vector<ExportTarget> targets;
  for (std::size_t i = 0; i < imported.size(); ++i) {
    targets.push_back({imported[i].node_id, file("out" + std::to_string(i)).string(), true});
  }
  targets[3].node = root_;  // a folder: refused before anything is written

  const auto results = export_files(db(), session(), store(), targets);
  ASSERT_EQ(results.size(), 5U);
  for (const std::size_t i : {0U, 1U, 4U}) {
    ASSERT_TRUE(results[i]) << i << " " << results[i].error().detail();
    EXPECT_EQ(read_file(file("out" + std::to_string(i))), contents[i]);
  }
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().kind(), ErrorKind::kObjectIntegrityFailed);
  EXPECT_EQ(results[2].error().detail(), damaged.to_string());
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(results[3].error().detail(), "export:not_a_file");
  EXPECT_EQ(read_file(file("out2")), "the user's own file");
  EXPECT_EQ(outputs(), (std::vector<std::string>{"out0", "out1", "out2", "out4"}));
  EXPECT_EQ(export_events(events()),
            pairs_for({imported[0].node_id, imported[1].node_id, imported[4].node_id}));
}

// A batch killed while its files are being written: every destination holds its whole file or
// nothing, and a file the catalogue records as exported is in place.
TEST_F(ExportTest, KilledBatchLeavesEachFileWholeOrAbsent) {
  std::vector<std::string> contents;
  std::vector<ExportTarget> targets;
  for (std::uint32_t i = 0; i < 8; ++i) {
    contents.push_back(pattern(kMiB4 + 1 + i, i + 7));
    const auto imported = import_text(contents.back(), "f" + std::to_string(i));
    targets.push_back({imported.node_id, file("out" + std::to_string(i)).string(), true});
  }
  auto child = base::testing::ChildProcess::forked([&] {
    auto own = db::Db::open(dir_ / "drive.sqlite3");
    if (!own) ::_exit(2);
    for (;;) (void)export_files(*own, session(), store(), targets);
  });
  ASSERT_TRUE(child) << child.error();
  const auto started =
      child->wait_until([&] { return std::filesystem::exists(targets[0].destination); },
                        std::chrono::seconds(20), std::chrono::microseconds(500));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(child->kill().killed());

  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(i);
    if (std::filesystem::exists(targets[i].destination)) {
      EXPECT_EQ(read_file(targets[i].destination), contents[i]);
    }
  }
  for (const auto& [type, node] : export_events(events())) {
    const auto target = std::ranges::find(targets, node, &ExportTarget::node);
    ASSERT_NE(target, std::ranges::end(targets));
    EXPECT_TRUE(std::filesystem::exists(target->destination)) << type;
  }
  // Nothing but the exported files stays once the next export into the folder, in a later run,
  // has swept.
  age_leftovers();
  ASSERT_TRUE(export_file(db(), session(), store(), targets[0].node, file("again").string(), true));
  for (const auto& name : outputs()) EXPECT_TRUE(name.starts_with("out") || name == "again") << name;
}

// Targets naming one destination (also spelled differently) behave as exports one after the
// other: without overwrite the later one is refused, with it the later one's contents stay.
TEST_F(ExportTest, BatchTargetsSharingADestinationRunInOrder) {
  // The first is the larger: written side by side, the second would be done first.
  const std::string big = pattern(2 * kMiB4 + 1, 5);
  const auto first = import_text(big, "a");
  const auto second = import_text("second", "b");
  const auto spelled = (file("") / "." / "out").string();
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    std::filesystem::remove(file("out"));
    const ExportTarget targets[] = {{first.node_id, file("out").string(), overwrite},
                                    {second.node_id, spelled, overwrite}};
    const auto results = export_files(db(), session(), store(), targets);
    ASSERT_TRUE(results[0]);
    if (overwrite) {
      ASSERT_TRUE(results[1]);
      EXPECT_EQ(read_file(file("out")), "second");
    } else {
      ASSERT_FALSE(results[1]);
      EXPECT_EQ(results[1].error().detail(), "export:destination_exists");
      EXPECT_EQ(read_file(file("out")), big);
    }
  }
}

}  // namespace
}  // namespace tamblorix::core::exporting
