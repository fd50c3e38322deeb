#include "tamblorix/core/import.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/core/exporting.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/manifest/seal.hpp"

namespace tamblorix::core::import {
namespace {

using contracts::error::ErrorKind;
using testing::kMiB4;
using testing::pattern;
using testing::write_file;

class ImportTest : public testing::FileTest {};
using testing::read_file;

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
  // The manifest's text is exactly the one of the manifest built from the chunk rows.
  std::vector<manifest::format::ChunkEntry> entries;
  for (const auto& chunk : chunks) {
    entries.push_back({.index = static_cast<std::uint64_t>(chunk.chunk_index),
                       .object_id = chunk.object_id,
                       .plaintext_size = static_cast<std::uint64_t>(chunk.plaintext_size),
                       .ciphertext_size = static_cast<std::uint64_t>(chunk.ciphertext_size),
                       .ciphertext_hash = chunk.ciphertext_hash});
  }
  const auto node_text = imported.node_id.to_string();
  const auto version_text = imported.version_id.to_string();
  const auto key = must(
      session().keyring().unwrap_content_key(node_text, version_text, version.content_key_wrapped),
      "content key");
  auto sealed =
      must(store().read_object(manifest.id, static_cast<std::uint64_t>(manifest.encrypted_size)),
           "manifest object");
  const auto text = crypto::aead::open_in_place(
      key.span(),
      manifest::seal::manifest_aad(session().binding(), imported.node_id, imported.version_id),
      sealed);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(std::string(text->begin(), text->end()),
            manifest::format::to_json(
                manifest::format::Manifest::build(imported.node_id, imported.version_id, entries))
                .value());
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

// The hook runs inside the import's transaction once its rows are written; a failed import
// never calls it.
TEST_F(ImportTest, TheHookSeesTheNewRowsInsideTheTransaction) {
  write_file(file("src"), "abc");
  int calls = 0;
  const AfterImport hook = [&](db::Db& tx_db, const contracts::ids::NodeId& node,
                               const contracts::ids::VersionId& version) {
    ++calls;
    EXPECT_TRUE(tx_db.in_transaction());
    EXPECT_TRUE(must(db::get_node(tx_db, node), "node").has_value());
    const auto row = must(db::get_file_version(tx_db, version), "version");
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->node_id, node);
  };
  const auto imported =
      must(import_file(db(), session(), store(), root_, file("src"), "n", hook), "import");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(must(db::get_node(db(), imported.node_id), "committed").has_value());

  sql("CREATE TRIGGER refuse BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_FALSE(import_file(db(), session(), store(), root_, file("src"), "m", hook));
  EXPECT_EQ(calls, 1);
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

// A batch keeps each outcome in its source's place; a file whose rows cannot be written fails
// alone, without its objects, while the others of the same transaction are recorded.
TEST_F(ImportTest, ABatchReportsEachFileInPlaceAndOneBadFileFailsAlone) {
  write_file(file("one"), pattern(kMiB4 * 2 + 5, 1));
  write_file(file("seven"), "1234567");
  write_file(file("three"), pattern(3, 3));
  sql("CREATE TRIGGER refuse BEFORE INSERT ON file_versions WHEN NEW.size_bytes = 7 BEGIN "
      "SELECT RAISE(ABORT, 'no'); END;");
  const std::vector<ImportSource> sources{{file("one"), "one"},
                                          {file("missing"), "missing"},
                                          {file("seven"), "seven"},
                                          {file("three"), "bad/name"},
                                          {file("three"), "three"}};
  const auto results = import_files(db(), session(), store(), root_, sources);
  ASSERT_EQ(results.size(), 5U);
  ASSERT_TRUE(results[0]) << results[0].error().detail();
  EXPECT_EQ(results[0]->chunk_count, 3U);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().detail().rfind("import:source_metadata", 0), 0U);
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().detail().rfind("db:sqlite:", 0), 0U);
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(results[3].error().detail(), "name:separator");
  ASSERT_TRUE(results[4]) << results[4].error().detail();

  // Three chunks and a manifest, then one chunk and a manifest: nothing of "seven" is left.
  EXPECT_EQ(stored_count(), 6U);
  EXPECT_EQ(must(db::list_child_nodes(db(), drive_.id, root_), "children").size(), 2U);
  std::vector<contracts::ids::NodeId> logged;
  for (const auto& event : events()) {
    if (event.event_type == "file_imported") logged.push_back(*event.node_id);
  }
  EXPECT_EQ(logged, (std::vector{results[0]->node_id, results[4]->node_id}));
}

// A bad parent fails every file of the batch before any source is read.
TEST_F(ImportTest, ABatchUnderAFileFailsEveryFile) {
  write_file(file("src"), "abc");
  const auto parent = import_text("x", "parent").node_id;
  const std::vector<ImportSource> sources{{file("src"), "a"}, {file("src"), "b"}};
  const auto results = import_files(db(), session(), store(), parent, sources);
  ASSERT_EQ(results.size(), 2U);
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail(), "parent:not_a_folder");
  }
}

// Folders are forced to disk once per commit rather than once per object, but still between
// the object's rename and the transaction that names it: at each file's hook (inside that
// transaction) every object of the file has been seen in place by a forcing of its folder.
TEST_F(ImportTest, EveryObjectsFolderIsForcedAfterItsRenameAndBeforeItsRows) {
  std::vector<ImportSource> sources;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    write_file(file(name), pattern(i % 3 == 0 ? kMiB4 + 7 : 100, static_cast<std::uint32_t>(i)));
    sources.push_back({file(name), name});
  }
  // Folders are forced on several threads at once; other points of the seam pass untouched.
  std::mutex mutex;
  std::set<std::string> seen_in_place;
  std::set<std::string> forced_for_this_commit;  // emptied by the first hook of each commit
  bool in_hooks = false;
  int forced_twice = 0;
  fs_.decide([&](std::string_view point) {
    constexpr std::string_view kPrefix = "store:sync_shard:";
    if (!point.starts_with(kPrefix)) return 0;
    const std::lock_guard lock(mutex);
    if (in_hooks) forced_for_this_commit.clear();
    in_hooks = false;
    if (!forced_for_this_commit.insert(std::string(point)).second) ++forced_twice;
    for (const auto& entry : std::filesystem::directory_iterator(
             dir_ / "objects" / std::string(point.substr(kPrefix.size())))) {
      seen_in_place.insert(entry.path().filename().string());
    }
    return 0;
  });
  std::vector<std::string> missing;
  int hooks = 0;
  const AfterImport hook = [&](db::Db& tx_db, const contracts::ids::NodeId&,
                               const contracts::ids::VersionId& version) {
    const std::lock_guard lock(mutex);
    ++hooks;
    in_hooks = true;
    const auto row = must(db::get_file_version(tx_db, version), "version");
    std::vector<contracts::ids::ObjectId> objects{*row->manifest_object_id};
    for (const auto& chunk : must(db::chunks_for_version(tx_db, version), "chunks")) {
      objects.push_back(chunk.object_id);
    }
    for (const auto& id : objects) {
      if (!seen_in_place.contains(id.to_simple())) missing.push_back(id.to_simple());
    }
  };
  const auto results = import_files(db(), session(), store(), root_, sources, hook);
  fs_.clear();
  for (const auto& result : results) ASSERT_TRUE(result) << result.error().detail();
  EXPECT_EQ(hooks, 40);
  EXPECT_TRUE(missing.empty()) << missing.size() << " objects, first " << missing.front();
  // Each folder once per commit, however many of its objects the commit names.
  EXPECT_EQ(forced_twice, 0);
}

// A folder flush that fails on the way to the commit fails, with the store's error, every file
// with objects in that folder: after a power loss its rows could name objects whose renames
// were undone. The files whose folders reached the disk are recorded; nothing else stays.
TEST_F(ImportTest, AFailedFolderFlushFailsTheFilesWithObjectsThere) {
  std::vector<ImportSource> sources;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "f" + std::to_string(i);
    write_file(file(name), pattern(100 + i, static_cast<std::uint32_t>(i)));
    sources.push_back({file(name), name});
  }
  constexpr std::string_view kPrefix = "store:sync_shard:";
  std::mutex mutex;
  std::string failing;  // the first folder flushed fails, every time
  fs_.decide([&](std::string_view point) {
    if (!point.starts_with(kPrefix)) return 0;
    const std::lock_guard lock(mutex);
    if (failing.empty()) failing = point.substr(kPrefix.size());
    return point.substr(kPrefix.size()) == failing ? EIO : 0;
  });
  const auto results = import_files(db(), session(), store(), root_, sources);
  fs_.clear();

  std::size_t failed = 0;
  for (const auto& result : results) {
    if (result) continue;
    ++failed;
    EXPECT_EQ(result.error().kind(), ErrorKind::kInternal);
    EXPECT_EQ(result.error().detail(), "store:sync_dir:io");
  }
  EXPECT_GE(failed, 1U);
  EXPECT_EQ(must(db::list_child_nodes(db(), drive_.id, root_), "children").size(),
            results.size() - failed);
  // Two objects per recorded file, and none of a failed one.
  EXPECT_EQ(stored_count(), 2 * (results.size() - failed));
  for (const auto& object : must(store().stored_objects(), "listing")) {
    EXPECT_TRUE(must(db::get_object(db(), object.id), "object row")) << object.id;
  }
}

// An import killed at any moment leaves each file either recorded whole, with every object it
// names on disk, or not at all; the interrupted writes go at the next open of the store.
TEST_F(ImportTest, AKilledImportLeavesNoHalfVisibleFile) {
  const std::vector<std::pair<std::string, std::size_t>> files{
      {"a", kMiB4 * 3 + 1}, {"b", 10}, {"c", kMiB4 + 2}, {"d", 0}};
  std::vector<ImportSource> sources;
  for (const auto& [name, size] : files) {
    write_file(file(name), pattern(size, static_cast<std::uint32_t>(size)));
    sources.push_back({file(name), name});
  }
  // Objects: 4 + 1 + 1 + 1 + 2 + 1 + 1 = 11 (chunks and manifests).
  for (const int nth : {1, 4, 5, 8, 11}) {
    SCOPED_TRACE(nth);
    db_.reset();  // the child opens its own connection: none may cross a fork
    const auto exit = base::testing::run_in_child([&] {
      auto db = db::Db::open(dir_ / "drive.sqlite3");
      if (!db) ::_exit(2);
      std::atomic<int> renames = 0;
      fs_.decide([&](std::string_view point) {
        if (point == "store:put:rename" && ++renames == nth) ::raise(SIGKILL);
        return 0;
      });
      (void)import_files(*db, session(), store(), root_, sources);
      ::_exit(0);
    });
    ASSERT_TRUE(exit.killed()) << exit.describe();
    db_.emplace(must(db::Db::open(dir_ / "drive.sqlite3"), "reopening"));
    const auto reopened = must(store::ObjectStore::open(dir_ / "objects"), "reopening the store");

    for (const auto& shard : std::filesystem::directory_iterator(dir_ / "objects")) {
      for (const auto& entry : std::filesystem::directory_iterator(shard)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path();
      }
    }
    for (const auto& child : must(db::list_child_nodes(db(), drive_.id, root_), "children")) {
      const auto name = must(nodes::node_name(session(), child), "name");
      const auto out = dir_ / ("out-" + name + std::to_string(nth));
      const auto exported =
          exporting::export_file(db(), session(), reopened, child.id, out.string(), false);
      ASSERT_TRUE(exported) << name << ": " << exported.error().detail();
      EXPECT_EQ(read_file(out), read_file(file(name))) << name;
    }
  }
}

}  // namespace
}  // namespace tamblorix::core::import
