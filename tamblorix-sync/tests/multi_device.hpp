#pragma once

// Several devices of ONE drive in one process, as pairing leaves them: the drive is created on
// the first device; every other device starts from a copy of its catalogue without the journal
// and without the first device's identity, unlocks it with the same passphrase and makes its own
// identity; the first device records it as a trusted device and journals its device_added
// entry. Each device has its own catalogue file, session and identity; passes run to completion
// through block_on against whichever provider the test hands them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/identity.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "tamblorix/sync/sync_pass.hpp"
#include "test_support.hpp"

namespace tamblorix::sync::testing {

using contracts::ids::DriveId;
using contracts::ids::NodeId;
using engine::PassReport;
using engine::SyncReport;

// One device of the shared drive.
class Device {
 public:
  Device(std::string name, const std::filesystem::path& catalogue)
      : name_(std::move(name)), catalogue_(catalogue) {
    db_.emplace(must(core::db::Db::open(catalogue), "opening a device's catalogue"));
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Reopens the catalogue on a connection whose every commit (of a transaction or of a single
  // statement) first asks `allow`; one it refuses becomes a rollback and fails.
  void gate_commits(std::function<bool()> allow) {
    allow_commit_ = std::move(allow);
    db_.reset();
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(catalogue_.c_str(), &raw), SQLITE_OK);
    sqlite3_commit_hook(
        raw,
        [](void* self) {
          auto* device = static_cast<Device*>(self);
          return device->allow_commit_ && !device->allow_commit_() ? 1 : 0;
        },
        this);
    db_.emplace(must(core::db::Db::from_connection(core::db::Connection(raw)), "gated catalogue"));
  }

  const std::string& name() const { return name_; }
  core::db::Db& db() { return *db_; }
  const core::lifecycle::DriveSession& session() const { return *session_; }
  const identity::DeviceIdentity& identity() const { return *identity_; }
  std::string text() const { return identity_->device_id().to_string(); }
  const DriveId& drive() const { return session_->drive_id(); }

  void unlock(const DriveId& drive) {
    session_.emplace(must(core::lifecycle::DriveManager(*db_).unlock(
                              drive, core::testing::passphrase()),
                          "unlocking a device"));
  }
  void make_identity() {
    identity_.emplace(must(identity::DeviceIdentity::create_and_store(*db_, *session_, name_),
                           "a device identity"));
  }

  // One pass, run to completion on this thread.
  engine::Result<PassReport> sync(provider_api::StorageProvider& provider,
                                  engine::PassOptions options = {}) {
    return base::runtime::block_on(
        engine::sync_pass(*db_, *session_, *identity_, provider, options));
  }
  // A pass that must succeed; its counters.
  SyncReport synced(provider_api::StorageProvider& provider) {
    auto report = sync(provider);
    EXPECT_TRUE(report.has_value()) << name_ << ": " << report.error();
    return report ? report->counts : SyncReport{};
  }

  // --- the tree, changed as the folder commands change it, each change journalled ---
  NodeId root() { return must(core::db::root_node_id(*db_, drive()), "root"); }
  NodeId create_folder(const NodeId& parent, std::string_view name) {
    return must(core::nodes::create_folder(*db_, *session_, parent, name,
                                           engine::journal_after(*session_, &*identity_,
                                                                 engine::LocalChange::Kind::kNodeCreated)),
                "create_folder");
  }
  void rename(const NodeId& node, std::string_view name) {
    must(core::nodes::rename(*db_, *session_, node, name,
                             engine::journal_after(*session_, &*identity_,
                                                   engine::LocalChange::Kind::kNodeRenamed)),
         "rename");
  }
  void move(const NodeId& node, const NodeId& parent) {
    must(core::nodes::move_node(*db_, *session_, node, parent,
                                engine::journal_after(*session_, &*identity_,
                                                      engine::LocalChange::Kind::kNodeMoved)),
         "move");
  }

  // --- what the catalogue holds, as comparable text ---
  std::string text_of(const std::string& sql) {
    return must(db_->query_one(sql, core::db::column<std::optional<std::string>>(0)), sql.c_str())
        .value_or("");
  }
  std::int64_t count(const std::string& sql) {
    return must(db_->query_one(sql, core::db::column<std::int64_t>(0)), sql.c_str());
  }
  // The live tree: ids, parents and sealed names (the same bytes on every device).
  std::string tree() {
    return text_of(
        "SELECT group_concat(id || ':' || COALESCE(parent_id, '-') || ':' || hex(name_encrypted)"
        " || ':' || (trashed_at IS NULL) || (deleted_at IS NULL), ',') FROM"
        " (SELECT * FROM nodes ORDER BY id)");
  }
  // Every stored entry: device, seq, hash.
  std::string journal() {
    return text_of(
        "SELECT group_concat(device_id || '/' || sequence_number || ':' || hex(entry_hash), ',')"
        " FROM (SELECT * FROM sync_journal ORDER BY device_id, sequence_number)");
  }
  std::int64_t stored_of(const Device& other) {
    return count("SELECT COUNT(*) FROM sync_journal WHERE device_id = '" + other.text() + "'");
  }
  std::int64_t pending() {
    return count("SELECT COUNT(*) FROM sync_journal WHERE applied_at IS NULL");
  }
  std::uint64_t pushed_mark() {
    return must(store_rows::last_pushed_seq(*db_, drive()), "mark");
  }
  std::uint64_t last_own() { return must(store_rows::last_seq(*db_, drive(), text()), "last"); }

  // The codes of the integrity events, oldest first.
  std::vector<std::string> integrity_codes() {
    const auto& key = must(session_->keyring().domain("audit"), "audit key").get();
    std::vector<std::string> codes;
    for (const auto& row : must(core::db::list_audit_events(*db_, drive()), "audit")) {
      if (row.event_type != "sync_integrity_failure") continue;
      const auto aad = crypto::aad::Aad(core::labels::kAuditDetailsPurpose)
                           .field("drive", drive().to_string())
                           .field("id", row.id.to_string());
      const auto text =
          must(crypto::aead::open_bytes(key.span(), aad, row.details_encrypted.value()), "open");
      codes.push_back(
          nlohmann::json::parse(text.begin(), text.end()).at("code").get<std::string>());
    }
    return codes;
  }

 private:
  std::string name_;
  std::filesystem::path catalogue_;
  std::function<bool()> allow_commit_;
  std::optional<core::db::Db> db_;
  std::optional<core::lifecycle::DriveSession> session_;
  std::optional<identity::DeviceIdentity> identity_;
};

// Devices "A", "B", ... of one drive, created as described above.
class SharedDrive {
 public:
  explicit SharedDrive(std::size_t count = 2) {
    const std::vector<std::string> names = {"A", "B", "C", "D"};
    devices_.push_back(std::make_unique<Device>(names[0], folder("A")));
    Device& first = *devices_[0];
    const DriveId drive = DriveId::generate();
    must(core::lifecycle::create_drive_with_id(first.db(), drive, core::testing::passphrase(),
                                               std::nullopt, core::testing::kQuickKdf),
         "creating the drive");
    first.unlock(drive);
    first.make_identity();
    for (std::size_t i = 1; i < count; ++i) admit(names[i]);
  }

  Device& operator[](std::size_t i) { return *devices_.at(i); }
  std::size_t size() const { return devices_.size(); }

 private:
  std::filesystem::path folder(const std::string& name) {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path);
    return path / "drive.sqlite3";
  }

  void admit(const std::string& name) {
    Device& first = *devices_[0];
    const auto catalogue = folder(name);
    must(first.db().execute_batch("VACUUM INTO '" + catalogue.string() + "'"), "copying");
    auto joined = std::make_unique<Device>(name, catalogue);
    must(joined->db().execute_batch(
             "DELETE FROM sync_journal; UPDATE devices SET is_self = 0;"
             " DELETE FROM drive_settings WHERE key = 'device_identity'"),
         "clearing the copy");
    joined->unlock(first.drive());
    joined->make_identity();
    const auto& id = joined->identity();
    const auto& signing = id.signing_key().public_bytes();
    const auto exchange = id.exchange_key().public_bytes();
    must(store_rows::upsert_remote_device(first.db(), first.drive(), id.device_id(),
                                          base::ByteView(signing.data(), signing.size()),
                                          base::ByteView(exchange.data(), exchange.size()),
                                          std::nullopt, true, core::now_unix()),
         "recording the new device");
    (void)must(engine::journal_local(first.db(), first.session(), first.identity(),
                               engine::LocalChange::device_added(id.device_id())),
         "journalling the new device");
    devices_.push_back(std::move(joined));
  }

  base::testing::TempDir dir_{"tamblorix-devices"};
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace tamblorix::sync::testing
