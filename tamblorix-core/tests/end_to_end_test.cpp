// The first whole path of a user's files: a new drive, three imported files, a local-folder
// provider, and the transfer pass that uploads every sealed object to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/core/transfer_pass.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "test_support.hpp"

namespace tamblorix::core {
namespace {

using contracts::enums::RemoteState;
using contracts::enums::TransferDirection;
using contracts::ids::ProviderId;

// A user's new drive: created and unlocked with its passphrase.
class EndToEnd : public ::testing::Test {
 protected:
  db::Db& db() { return drive_.db(); }

  testing::UnlockedDrive drive_;
};

TEST_F(EndToEnd, ImportedFilesReachTheLocalFolderOnceWithTheirCiphertextHashes) {
  const auto drive = drive_.id();
  const auto& store = drive_.store();

  // Three files, one of them over one chunk.
  const std::filesystem::path sources = drive_.dir() / "sources";
  // The sizes cover one chunk, no chunk and two chunks: 4321 bytes spill over into the second
  // chunk of video.bin.
  const std::pair<const char*, std::size_t> files[] = {
      {"notes.txt", 11}, {"empty", 0}, {"video.bin", import::kChunkSize + 4321}};
  for (const auto& [name, size] : files) {
    std::string bytes(size, '\0');
    // Each byte depends on its position and on the file's size, so the contents are neither
    // constant nor alike between files. The cast keeps the low eight bits.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + size);
    testing::write_file(sources / name, bytes);
    ASSERT_TRUE(
        import::import_file(db(), drive_.session(), store, drive_.root(), sources / name, name));
  }

  // The provider, and an upload for every object that the imports stored.
  const auto provider_id = ProviderId::generate();
  ASSERT_TRUE(db::insert_provider(db(), {.id = provider_id,
                                         .drive_id = drive,
                                         .is_primary = true,
                                         .created_at = 1,
                                         .updated_at = 1}));
  const std::filesystem::path remote = drive_.dir() / "remote";
  std::filesystem::create_directories(remote);
  // Keyed by the text of the same id that the provider row and the queued uploads carry, so the
  // pass can find the provider for each transfer.
  const transfers::Providers providers{
      {provider_id.to_string(),
       provider_api::local_folder::make_provider({.root = remote, .read_only = false})}};

  const auto objects = must(db::list_objects(db(), drive), "listing objects");
  // The last 1U is the single chunk of notes.txt. The empty file adds a manifest but no chunk,
  // which makes six objects in all.
  ASSERT_EQ(objects.size(), 3U /* manifests */ + 2U /* chunks of video.bin */ + 1U);
  for (const auto& object : objects) {
    ASSERT_TRUE(transfers::tx_enqueue_uploads(db(), drive, object.id, TransferDirection::kUpload,
                                              provider_id, std::nullopt, std::nullopt, 0,
                                              object.encrypted_size));
  }

  // There are as many upload slots as objects, so a single pass can take the whole queue. Both
  // calls work on the same database, and the second sees what the first left there.
  auto pass = [&] {
    return must(transfers::drain_pass({.db = db(),
                                       .providers = providers,
                                       .store = store,
                                       .registry = {},
                                       .upload_slots = objects.size(),
                                       .now = 1000}),
                "running a pass");
  };
  const auto first = pass();
  EXPECT_EQ(first.started, objects.size());
  EXPECT_EQ(first.completed, objects.size());
  EXPECT_EQ(first.failed, 0U);

  std::size_t files_in_remote = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(remote)) {
    // The recursive walk also yields directories, which must not be counted.
    files_in_remote += entry.is_regular_file() ? 1 : 0;
  }
  // An equal count, together with the reads by key below, rules out extra files in the remote
  // folder.
  EXPECT_EQ(files_in_remote, objects.size());
  for (const auto& object : objects) {
    const auto stored = testing::read_file(remote / keys::object(object.object_identifier));
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(object.encrypted_size));
    // The hash is taken over the bytes as they lie in the remote folder and compared with the one
    // recorded in the catalogue, so the provider holds exactly the sealed object.
    const auto digest = crypto::blake3::blake3_hash(crypto::as_bytes(stored));
    EXPECT_EQ(object.ciphertext_hash, db::Bytes(digest.begin(), digest.end()))
        << object.object_identifier;
    const auto row = *must(db::get_object(db(), object.id), "reading the object");
    // The pass must also write its success back to the object's row, not just copy the file.
    EXPECT_EQ(row.remote_state, RemoteState::kUploaded);
  }

  // Nothing is queued any more, so the summary equals a default one and no object is uploaded
  // twice.
  const auto second = pass();
  EXPECT_EQ(second, transfers::DrainSummary{});
}

}  // namespace
}  // namespace tamblorix::core
