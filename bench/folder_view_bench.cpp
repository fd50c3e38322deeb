// Opening a folder of 10,000 files in the window: `nodes_list` through the command dispatcher on
// a real application state, JSON text included, next to a bare loop that reads the same rows
// with SQLite's own calls and opens the same node keys and names with libsodium's (goal: within
// 3x); and the first listing of the root after `drive_unlock` next to the listing that follows
// it (goal: the same). The core's own listing is printed beside the bare loop, so that the line between
// the two says what the dispatcher and the JSON add. Figures only: nothing here fails on speed.
// Run alone: build/release/bench/folder_view_bench.
#include <sodium.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app_calls.hpp"
#include "bench_support.hpp"
#include "rounds.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/base/wipe.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/labels.hpp"

namespace {

using namespace tamblorix;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::VersionId;
using tamblorix::bench::check;

constexpr int kChildren = 10'000;

// 10,000 files under `folder`, each with a current version, named as a user's files are.
void fill(core::db::Db& db, const core::lifecycle::DriveSession& session, const NodeId& folder) {
  check(core::db::with_transaction(db, [&]() -> core::db::Result<void> {
    for (int i = 0; i < kChildren; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "holiday-%05d.jpg", i);
      auto row = core::testing::sealed_node_row(session, folder, contracts::enums::NodeType::kFile,
                                                name, 1'700'000'000 + i);
      const VersionId version = VersionId::generate();
      row.current_version_id = version;
      TRY(core::db::insert_node(db, row));
      TRY(core::db::insert_file_version(
          db, core::db::VersionRow{.id = version,
                                   .node_id = row.id,
                                   .version_number = 1,
                                   .size_bytes = 1'000'000 + i,
                                   .content_hash = core::db::Bytes(32, 7),
                                   .content_key_wrapped = core::db::Bytes(72, 9),
                                   .created_at = row.created_at,
                                   .change_type = contracts::enums::ChangeType::kImported,
                                   .is_current = true}));
    }
    return {};
  }));
}

// The bare loop: the folder's rows (with their current version's size) read with sqlite3_step,
// each node key and name opened with crypto_aead_xchacha20poly1305_ietf_decrypt. Returns the
// number of names opened.
class BareListing {
 public:
  BareListing(const std::filesystem::path& catalogue, const core::lifecycle::DriveSession& session)
      : drive_(session.drive_id().to_string()),
        wrapping_(check(session.keyring().domain(crypto::hierarchy::kNodeMetadata)).get().span()) {
    if (sqlite3_open_v2(catalogue.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(db_,
                           "SELECT n.id, n.name_encrypted, n.metadata_key_wrapped, v.size_bytes "
                           "FROM nodes n LEFT JOIN file_versions v ON v.id = n.current_version_id "
                           "WHERE n.drive_id = ?1 AND n.parent_id = ?2 AND n.trashed_at IS NULL "
                           "AND n.deleted_at IS NULL ORDER BY n.node_type, n.updated_at DESC",
                           -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) != SQLITE_OK) {
      std::abort();
    }
  }
  ~BareListing() {
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
  }
  BareListing(const BareListing&) = delete;
  BareListing& operator=(const BareListing&) = delete;

  int list(const std::string& folder) {
    sqlite3_reset(statement_);
    sqlite3_bind_text(statement_, 1, drive_.data(), static_cast<int>(drive_.size()), nullptr);
    sqlite3_bind_text(statement_, 2, folder.data(), static_cast<int>(folder.size()), nullptr);
    int opened = 0;
    std::int64_t sizes = 0;
    while (sqlite3_step(statement_) == SQLITE_ROW) {
      const std::string_view id(reinterpret_cast<const char*>(sqlite3_column_text(statement_, 0)),
                                static_cast<std::size_t>(sqlite3_column_bytes(statement_, 0)));
      std::uint8_t key[32];
      std::uint8_t name[256];
      if (!open(sqlite3_column_blob(statement_, 2), sqlite3_column_bytes(statement_, 2),
                crypto::aad::Aad(crypto::labels::kNodeKeyLabel)
                    .field("drive", drive_)
                    .field("node", id),
                wrapping_.data(), key, sizeof key) ||
          !open(sqlite3_column_blob(statement_, 1), sqlite3_column_bytes(statement_, 1),
                crypto::aad::Aad(core::labels::kNodeNamePurpose)
                    .field("drive", drive_)
                    .field("node", id),
                key, name, sizeof name)) {
        std::abort();
      }
      base::wipe(key, sizeof key);
      sizes += sqlite3_column_int64(statement_, 3);
      ++opened;
    }
    if (sizes == 0) std::abort();
    return opened;
  }

 private:
  static bool open(const void* sealed, int length, const crypto::aad::Aad& aad,
                   const std::uint8_t* key, std::uint8_t* out, std::size_t room) {
    const auto* bytes = static_cast<const std::uint8_t*>(sealed);
    const auto size = static_cast<std::size_t>(length);
    if (size < 40 || size - 40 > room) return false;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out, nullptr, nullptr, bytes + 24, size - 24,
                                                      aad.bytes().data(), aad.bytes().size(),
                                                      bytes, key) == 0;
  }

  std::string drive_;
  crypto::ByteView wrapping_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const base::testing::TempDir data("tamblorix-folder-view-bench");
  bench::AppCalls app(data.path(), crypto::kdf::kDefaultParams);
  const std::string passphrase(core::testing::kPassphrase);
  app.call("drive_create", {{"passphrase", passphrase}});
  const auto drive = check(DriveId::parse(app.call("drive_status").at("driveId").get<std::string>()));
  const auto folder_text = app.call("nodes_create_folder", {{"name", "Pictures"}}).at("id");
  const NodeId folder = check(NodeId::parse(folder_text.get<std::string>()));
  app.call("drive_lock");

  // A second connection, as a second device of the same user would not have: it fills the
  // folder, keeps a session for the core's listing and the bare loop's wrapping key.
  const auto catalogue = core::paths::DrivePaths(data.path()).drive_db(drive);
  auto db = check(core::db::Db::open(catalogue));
  auto session =
      check(core::lifecycle::DriveManager(db).unlock(drive, core::testing::passphrase()));
  fill(db, session, folder);
  BareListing bare(catalogue, session);

  const nlohmann::json list_args = {{"parentId", folder_text}};
  std::size_t json_bytes = 0;
  bench::Timings first, next, warm, core_listing, loop;
  for (int round = 0; round < bench::rounds(); ++round) {
    app.call("drive_unlock", {{"passphrase", passphrase}});
    // The window lists the root first.
    first.add(bench::seconds_of([&] { app.call_text("nodes_list"); }));
    next.add(bench::seconds_of([&] { app.call_text("nodes_list"); }));
    const auto dispatcher = [&] {
      warm.add(bench::seconds_of(
          [&] { json_bytes = app.call_text("nodes_list", list_args).size(); }));
    };
    const auto core = [&] {
      core_listing.add(bench::seconds_of([&] {
        if (check(core::nodes::list_children(db, session, folder)).entries.size() != kChildren) {
          std::abort();
        }
      }));
    };
    const auto reference = [&] {
      loop.add(bench::seconds_of([&] {
        if (bare.list(folder.to_string()) != kChildren) std::abort();
      }));
    };
    if (round % 2 == 0) {
      dispatcher(), core(), reference();
    } else {
      reference(), core(), dispatcher();
    }
    app.call("drive_lock");
  }
  std::printf("folder of %d files: %zu bytes of JSON, %.0f per child\n", kChildren, json_bytes,
              static_cast<double>(json_bytes) / kChildren);
  bench::print_ratio("nodes_list, dispatcher and JSON", warm, "bare loop", loop,
                     bench::Better::kLowerTime, "<= 3");
  bench::print_ratio("list_children, core", core_listing, "bare loop", loop,
                     bench::Better::kLowerTime);
  bench::print_ratio("first nodes_list after unlock, root", first, "next nodes_list", next,
                     bench::Better::kLowerTime, "~1");
  return 0;
}
