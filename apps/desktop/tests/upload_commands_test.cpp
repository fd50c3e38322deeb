// Uploads as the core owns them, through the commands the window calls: every object of every
// file reaches the primary provider whenever and however it was imported, each file says when
// it is there, refusals are counted once, and a place holding another drive is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "open_drive_commands.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/transfer_queue.hpp"

namespace tamblorix::app::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandHarness;
using testing::OpenDriveCommands;
using testing::Reply;
using testing::TempDir;

class UploadCommands : public OpenDriveCommands {
 protected:
  fs::path store_root(std::string_view folder = "store") {
    return data_.path() / "providers" / folder;
  }

  // The storage keys of every chunk and manifest of the drive's files.
  std::set<std::string> object_keys() {
    return with_drive([&](state::Drive& drive) {
      std::set<std::string> keys;
      const auto identifiers = must(
          drive.catalogue.query_all(
              "SELECT object_identifier FROM objects WHERE object_type IN ('chunk', 'manifest')",
              core::db::column<std::string>(0)),
          "objects");
      for (const auto& identifier : identifiers) keys.insert(core::keys::object(identifier));
      return keys;
    });
  }

  // The keys under "objects/" that the local folder at `root` holds.
  static std::set<std::string> stored_keys(const fs::path& root) {
    std::set<std::string> keys;
    if (!fs::exists(root / "objects")) return keys;
    for (const auto& entry : fs::recursive_directory_iterator(root / "objects")) {
      if (entry.is_regular_file()) keys.insert(fs::relative(entry.path(), root).string());
    }
    return keys;
  }

  std::int64_t not_uploaded() {
    return query(
        "SELECT COUNT(*) FROM objects WHERE object_type IN ('chunk', 'manifest') AND "
        "remote_state <> 'uploaded'");
  }
};

// Imported with syncing off and before any provider existed, the first file was never queued by
// its import; switching syncing on queues it, and one run sends every object of both files.
TEST_F(UploadCommands, AFileImportedBeforeSyncingReachesTheProviderWithTheNextOne) {
  ok("settings_set", {{"syncEnabled", false}});
  ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {source("early.txt", "before sync").string()}}})
                ["imported"],
            1);
  add_local_id("Store");
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers"), 0);
  ok("settings_set", {{"syncEnabled", true}});
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE status = 'queued'"), 2);
  // Two full chunks, a short one and a manifest.
  const auto large = source("late.bin", std::string(2 * core::import::kChunkSize + 7, 'y'));
  ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {large.string()}}})["imported"], 1);
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE status = 'queued'"), 6);

  ok("sync_now");

  EXPECT_EQ(object_keys().size(), 6u);
  EXPECT_EQ(stored_keys(store_root()), object_keys());
  EXPECT_EQ(not_uploaded(), 0);
  // One upload per object, never a second open one.
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers"), 6);
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers WHERE status = 'complete'"), 6);
  const json listed = ok("nodes_list");
  for (const auto& node : listed["entries"]) EXPECT_EQ(node["syncState"], "synced") << node;
  EXPECT_EQ(ok("sync_status")["pendingUploads"], 0);
}

// A file recorded without its uploads, as a process killed right after the import's commit
// would have left it before the uploads were part of that commit: the next pass queues and
// sends them.
TEST_F(UploadCommands, AFileCommittedWithoutItsUploadsIsSentByTheNextPass) {
  add_local_id("Store");
  ok("settings_set", {{"syncEnabled", true}});
  const auto file = source("orphan.txt", "committed, never queued");
  with_drive([&](state::Drive& drive) {
    const auto root = must(core::db::root_node_id(drive.catalogue, drive.id), "root");
    (void)must(core::import::import_file(drive.catalogue, *drive.session, drive.store, root, file,
                                   "orphan.txt"),
         "import");
  });
  EXPECT_EQ(query("SELECT COUNT(*) FROM transfers"), 0);

  ok("sync_now");

  EXPECT_EQ(stored_keys(store_root()), object_keys());
  EXPECT_EQ(not_uploaded(), 0);
  EXPECT_EQ(ok("nodes_list")["entries"][0]["syncState"], "synced");
}

// A new primary provider holds nothing of the drive yet: what went to the old one goes again,
// and the files count as synced only once it is there.
TEST_F(UploadCommands, ANewPrimaryProviderGetsEveryObjectAgain) {
  add_local_id("First", "first");
  ok("settings_set", {{"syncEnabled", true}});
  ASSERT_EQ(ok("nodes_import", {{"sourcePaths", {source("a.txt", "alpha").string()}}})["imported"],
            1);
  ok("sync_now");
  ASSERT_EQ(stored_keys(store_root("first")), object_keys());
  ASSERT_EQ(ok("nodes_list")["entries"][0]["syncState"], "synced");

  const std::string second = add_local_id("Second", "second");
  ok("providers_set_primary", {{"id", second}});
  EXPECT_EQ(ok("nodes_list")["entries"][0]["syncState"], "local_only");
  EXPECT_EQ(ok("sync_status")["pendingUploads"], 2);
  // Setting it again changes nothing.
  ok("providers_set_primary", {{"id", second}});
  EXPECT_EQ(ok("sync_status")["pendingUploads"], 2);

  ok("sync_now");
  EXPECT_EQ(stored_keys(store_root("second")), object_keys());
  EXPECT_EQ(ok("nodes_list")["entries"][0]["syncState"], "synced");
  EXPECT_EQ(not_uploaded(), 0);
}

// A head that does not verify is refused by every pass that meets it, but counted once: in the
// status the window reads, and in the audit log.
TEST_F(UploadCommands, ARefusedHeadIsCountedOnceInTheStatusAndTheAudit) {
  add_local_id("Store");
  ok("settings_set", {{"syncEnabled", true}});
  ok("sync_now");
  base::testing::write_file(
      store_root() / "heads" / contracts::ids::DeviceId::generate().to_string(), "forged");
  EXPECT_EQ(ok("sync_now")["integrityFailures"], 1);
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(ok("sync_now")["integrityFailures"], 0);
  EXPECT_EQ(ok("sync_status")["integrityFailures"], 1);
  std::int64_t events = 0;
  for (const auto& event : ok("audit_list", {{"limit", 100}})) {
    events += event["eventType"] == "sync_integrity_failure" ? 1 : 0;
  }
  EXPECT_EQ(events, 1);
}

// Two drives never share one place: adding a folder that holds another drive's journals is
// refused, and a pass that finds them there (they came after the provider was added) stops
// before it writes anything.
TEST_F(UploadCommands, APlaceHoldingAnotherDrivesDataIsRefused) {
  add_local_id("Store");
  ok("settings_set", {{"syncEnabled", true}});
  ok("sync_now");
  ASSERT_TRUE(fs::exists(store_root() / "heads"));

  TempDir other_data;
  CommandHarness other(other_data.path(), commands::table());
  ASSERT_TRUE(other.call("drive_create", {{"passphrase", "another drive's passphrase"}}).ok());
  const auto add = [&](const fs::path& root) {
    fs::create_directories(root);
    return other.call("providers_add", {{"providerType", "local_folder"},
                                        {"displayName", "Shared by mistake"},
                                        {"config", {{"root", root.string()}}}});
  };
  const Reply refused = add(store_root());
  EXPECT_EQ(refused.error(), "invalid_input provider:other_drive");
  EXPECT_TRUE(other.call("providers_list").body.empty());

  const auto empty = other_data.path() / "empty";
  ASSERT_TRUE(add(empty).ok());
  ASSERT_TRUE(other.call("settings_set", {{"syncEnabled", true}}).ok());
  fs::copy(store_root() / "heads", empty / "heads", fs::copy_options::recursive);
  fs::copy(store_root() / "journal", empty / "journal", fs::copy_options::recursive);
  const auto before = stored_keys(empty);
  EXPECT_EQ(other.call("sync_now").error(), "invalid_input provider:other_drive");
  // Nothing of the other drive was written there.
  std::set<std::string> heads;
  for (const auto& entry : fs::directory_iterator(empty / "heads")) {
    heads.insert(entry.path().filename().string());
  }
  std::set<std::string> ours;
  for (const auto& entry : fs::directory_iterator(store_root() / "heads")) {
    ours.insert(entry.path().filename().string());
  }
  EXPECT_EQ(heads, ours);
  EXPECT_EQ(stored_keys(empty), before);
}

// The verdict of the provider's last health check (here: create-only writes that a store lets
// replace an object) outlives the process and reaches the window: in the provider's record, in
// the status and in the report of every pass.
TEST_F(UploadCommands, ANonAtomicCreateOnlyVerdictIsKeptAndWarnedOf) {
  const std::string id = add_local_id("Store");
  ok("settings_set", {{"syncEnabled", true}});
  // The local folder's create-only writes are atomic: its check at add says so.
  EXPECT_EQ(ok("providers_list")[0]["createOnlyAtomic"], true);
  EXPECT_EQ(ok("sync_now")["warnings"], json::array());

  execute("UPDATE drive_settings SET value_json = 'false' WHERE key = 'create_only_atomic/" + id +
          "'");
  EXPECT_EQ(ok("providers_list")[0]["createOnlyAtomic"], false);
  EXPECT_EQ(ok("sync_status")["warnings"], json::array({"create_only_not_atomic"}));
  EXPECT_EQ(ok("sync_now")["warnings"], json::array({"create_only_not_atomic"}));

  // The record stays after a lock and unlock; a new check replaces it.
  ok("drive_lock");
  ok("drive_unlock", {{"passphrase", testing::kDrivePassphrase}});
  EXPECT_EQ(ok("providers_list")[0]["createOnlyAtomic"], false);
  const json checked = ok("providers_test", {{"id", id}});
  EXPECT_EQ(checked["createOnlyAtomic"], true);
  EXPECT_EQ(ok("providers_list")[0]["createOnlyAtomic"], true);
  EXPECT_EQ(ok("sync_status")["warnings"], json::array());
}

}  // namespace
}  // namespace tamblorix::app::commands
