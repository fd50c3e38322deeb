#include "tamblorix/core/import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "file_fixture.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/crypto/blake3.hpp"

namespace tamblorix::core::import {
namespace {

using contracts::error::ErrorKind;
using testing::kMiB4;
using testing::pattern;
using testing::write_file;

class ImportTest : public testing::FileTest {};

TEST_F(ImportTest, RecordsNodeVersionChunksObjectsAndEvent) {
  const std::string contents = pattern(kMiB4 + 1);
  const auto imported = import_text(contents, "report.bin");
  EXPECT_EQ(imported.size, contents.size());
  EXPECT_EQ(imported.chunk_count, 2U);
  const auto digest = crypto::blake3::blake3_hash(
      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
  EXPECT_EQ(imported.content_hash, digest);

  const auto row = node(imported.node_id);
  EXPECT_EQ(row.parent_id, root_);
  EXPECT_EQ(row.current_version_id, imported.version_id);
  EXPECT_EQ(must(nodes::node_name(session(), row), "opening the name"), "report.bin");
  const auto version = *must(db::get_file_version(db(), imported.version_id), "version");
  EXPECT_EQ(version.size_bytes, static_cast<std::int64_t>(contents.size()));
  EXPECT_EQ(version.change_type, contracts::enums::ChangeType::kImported);
  EXPECT_TRUE(version.is_current);

  const auto chunks = must(db::chunks_for_version(db(), imported.version_id), "chunks");
  ASSERT_EQ(chunks.size(), 2U);
  EXPECT_EQ(chunks[0].plaintext_size, static_cast<std::int64_t>(kMiB4));
  EXPECT_EQ(chunks[1].plaintext_size, 1);
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.ciphertext_size, chunk.plaintext_size + 40);
    EXPECT_NE(chunk.id.to_string(), chunk.object_id.to_string());
    const auto object = *must(db::get_object(db(), chunk.object_id), "chunk object");
    EXPECT_EQ(object.encrypted_size, chunk.ciphertext_size);
    EXPECT_EQ(object.object_identifier, chunk.object_id.to_simple());
    EXPECT_EQ(object.reference_count, 1);
  }
  const auto manifest = *must(db::get_object(db(), *version.manifest_object_id), "manifest");
  EXPECT_EQ(manifest.object_type, contracts::enums::ObjectType::kManifest);
  EXPECT_EQ(stored_count(), 3U);

  const auto log = events();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().event_type, "file_imported");
  EXPECT_EQ(log.back().node_id, imported.node_id);
  EXPECT_TRUE(log.back().details_encrypted.has_value());
}

TEST_F(ImportTest, EmptyFileHasNoChunksAndOneManifest) {
  const auto imported = import_text("");
  EXPECT_EQ(imported.size, 0U);
  EXPECT_EQ(imported.chunk_count, 0U);
  EXPECT_EQ(imported.content_hash, crypto::blake3::blake3_hash({}));
  EXPECT_TRUE(must(db::chunks_for_version(db(), imported.version_id), "chunks").empty());
  EXPECT_EQ(stored_count(), 1U);
}

TEST_F(ImportTest, RefusesWhatIsNotARegularFile) {
  write_file(file("real"), "x");
  std::filesystem::create_symlink(file("real"), file("link"));
  std::filesystem::create_directory(file("folder"));
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    ErrorKind kind;
    std::string detail;
  };
  for (const Case& c :
       {Case{"link", ErrorKind::kUnsupportedFileOperation, "import:symlink"},
        Case{"folder", ErrorKind::kUnsupportedFileOperation, "import:not_a_regular_file"},
        Case{"fifo", ErrorKind::kUnsupportedFileOperation, "import:not_a_regular_file"},
        Case{"missing", ErrorKind::kInternal, "import:source_metadata:"}}) {
    SCOPED_TRACE(c.name);
    const auto result = import_file(db(), session(), store(), root_, file(c.name), "n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_TRUE(result.error().detail().starts_with(c.detail)) << result.error().detail();
  }
  // Links among the folders of the path are followed.
  std::filesystem::create_directory_symlink(dir_ / "files", dir_ / "linked");
  EXPECT_TRUE(import_file(db(), session(), store(), root_, dir_ / "linked" / "real", "n"));
}

TEST_F(ImportTest, FailedTransactionLeavesNoRowsAndNoObjectFiles) {
  sql("CREATE TRIGGER refuse BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'no'); END;");
  write_file(file("src"), pattern(2 * kMiB4 + 3));
  const auto result = import_file(db(), session(), store(), root_, file("src"), "n");
  ASSERT_FALSE(result);
  EXPECT_EQ(stored_count(), 0U);
  EXPECT_TRUE(must(db::list_child_nodes(db(), drive_.id, root_), "children").empty());
  EXPECT_TRUE(must(db::list_objects(db(), drive_.id), "objects").empty());
}

TEST_F(ImportTest, RefusesFileWhoseManifestWouldPassTheReadLimit) {
  // Sparse: about 350,000 chunks, a manifest of more than 64 MiB; nothing is read or stored.
  {
    const int fd = ::open(file("huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(1500ULL << 30)), 0);
    ::close(fd);
  }
  const auto result = import_file(db(), session(), store(), root_, file("huge"), "n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::kUnsupportedFileOperation);
  EXPECT_EQ(result.error().detail(), "import:file_too_large");
  EXPECT_EQ(stored_count(), 0U);
}

}  // namespace
}  // namespace tamblorix::core::import
