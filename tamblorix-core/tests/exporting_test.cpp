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
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"

namespace tamblorix::core::exporting {
namespace {

using contracts::error::ErrorKind;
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
         io.seekp(30);
         io.put('\x7f');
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
  // the folder sweeps it.
  EXPECT_TRUE(
      export_file(db(), session(), store(), imported.node_id, file("second").string(), true));
  EXPECT_EQ(outputs(), (std::vector<std::string>{"out", "second"}));
}

TEST_F(ExportTest, LeftoversOfKilledExportsAreSweptButLiveOnesAreNot) {
  const auto imported = import_text("contents");
  const std::string stale = std::string(kTempPrefix) + std::string(32, 'a');
  const std::string live = std::string(kTempPrefix) + std::string(32, 'b');
  const std::string foreign = std::string(kTempPrefix) + "notes";
  for (const auto& name : {stale, live, foreign}) write_file(file(name), "plaintext");
  // A running export holds a lock on its file.
  const int held = ::open(file(live).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(export_file(db(), session(), store(), imported.node_id, file("out").string(), false));
  ::close(held);
  EXPECT_EQ(outputs(), (std::vector<std::string>{live, foreign, "out"}));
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

}  // namespace
}  // namespace tamblorix::core::exporting
