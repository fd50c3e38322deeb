#include "tamblorix/core/exporting.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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
  // Killed once the first export is writing its plaintext (its temporary file exists).
  const auto writing = [&] {
    for (const auto& name : outputs()) {
      std::error_code gone;  // the file may be renamed away meanwhile
      if (name.starts_with(kTempPrefix) && std::filesystem::file_size(file(name), gone) > 0 &&
          !gone) {
        return true;
      }
    }
    return false;
  };
  const auto started =
      child->wait_until(writing, std::chrono::seconds(10), std::chrono::microseconds(500));
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(child->kill().killed());

  EXPECT_EQ(read_file(out), old);
  // What the crash can leave is a temporary file beside it, never under the final name.
  for (const auto& name : outputs()) {
    if (name != "out") {
      EXPECT_TRUE(name.starts_with(kTempPrefix)) << name;
    }
  }
}

}  // namespace
}  // namespace tamblorix::core::exporting
