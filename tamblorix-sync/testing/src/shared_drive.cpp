/*
 * Sets up in-process devices on one drive, each over its own SQLite catalogue, and turns their
 * state into strings and counts that can be compared. SharedDrive creates the drive on the first
 * device and admits the others one by one from copies of its catalogue. A Device opens its
 * catalogue when constructed, but needs unlock and then make_identity, in that order, before tree
 * changes or passes, since these dereference the session and identity. Failures end in an abort
 * through must, except that sync hands its result back to the caller.
 */
#include "tamblorix/sync/testing/shared_drive.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/setting_records.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::testing {

using Kind = engine::LocalChange::Kind;

Device::Device(std::string name, std::filesystem::path catalogue)
    : name_(std::move(name)), catalogue_(std::move(catalogue)) {
  db_.emplace(must(core::db::Db::open(catalogue_), "opening a device's catalogue"));
}

void Device::unlock(const DriveId& drive) {
  session_.emplace(
      must(core::lifecycle::DriveManager(*db_).unlock(drive, core::testing::passphrase()),
           "unlocking a device"));
}

void Device::make_identity() {
  identity_.emplace(must(identity::DeviceIdentity::create_and_store(*db_, *session_, name_),
                         "a device identity"));
}

// The session and identity are kept, so the device need not be unlocked again. The old connection
// is closed first, which leaves the new one as this device's only connection to the file.
void Device::reopen(const std::function<void(sqlite3*)>& configure) {
  db_.reset();
  sqlite3* raw = nullptr;
  if (sqlite3_open(catalogue_.c_str(), &raw) != SQLITE_OK) {
    std::fprintf(stderr, "fatal: reopening %s failed\n", catalogue_.c_str());
    std::abort();
  }
  configure(raw);
  db_.emplace(must(core::db::Db::from_connection(core::db::Connection(raw)), "reopened catalogue"));
}

// The predicate is stored before reopening because the hook is already active when the catalogue
// layer takes the connection, so commits made there ask it too. SQLite turns a commit into a
// rollback when the hook returns nonzero. The hook holds this object's address, which stays valid
// because a Device can be neither copied nor moved.
void Device::gate_commits(std::function<bool()> allow) {
  allow_commit_ = std::move(allow);
  reopen([this](sqlite3* raw) {
    sqlite3_commit_hook(
        raw,
        [](void* self) {
          auto* device = static_cast<Device*>(self);
          return device->allow_commit_ && !device->allow_commit_() ? 1 : 0;
        },
        this);
  });
}

engine::Result<PassReport> Device::sync(provider_api::StorageProvider& provider,
                                        engine::PassOptions options) {
  return base::runtime::block_on(engine::sync_pass(*db_, *session_, *identity_, provider, options));
}

NodeId Device::root() { return must(core::db::root_node_id(*db_, drive()), "root"); }

NodeId Device::create_folder(const NodeId& parent, std::string_view name) {
  return must(
      core::nodes::create_folder(*db_, *session_, parent, name,
                                 engine::journal_after(*session_, &*identity_, Kind::kNodeCreated)),
      "create_folder");
}

void Device::rename(const NodeId& node, std::string_view name) {
  must(core::nodes::rename(*db_, *session_, node, name,
                           engine::journal_after(*session_, &*identity_, Kind::kNodeRenamed)),
       "rename");
}

void Device::move(const NodeId& node, const NodeId& parent) {
  must(core::nodes::move_node(*db_, *session_, node, parent,
                              engine::journal_after(*session_, &*identity_, Kind::kNodeMoved)),
       "move");
}

// An aggregate such as group_concat yields NULL over no rows, which becomes an empty string here.
std::string Device::text_of(const std::string& sql) {
  return must(db_->query_one(sql, core::db::column<std::optional<std::string>>(0)), sql.c_str())
      .value_or("");
}

std::int64_t Device::count(const std::string& sql) {
  return must(db_->query_one(sql, core::db::column<std::int64_t>(0)), sql.c_str());
}

// Rows are sorted by id so that equal trees give equal text. The two closing digits tell whether
// trashed_at and deleted_at are unset: 11 is a live node, 01 a trashed one. A node without a
// parent shows "-" in its place.
std::string Device::tree() {
  return text_of(
      "SELECT group_concat(id || ':' || COALESCE(parent_id, '-') || ':' || hex(name_encrypted)"
      " || ':' || (trashed_at IS NULL) || (deleted_at IS NULL), ',') FROM"
      " (SELECT * FROM nodes ORDER BY id)");
}

std::string Device::journal() {
  return text_of(
      "SELECT group_concat(device_id || '/' || sequence_number || ':' || hex(entry_hash), ',')"
      " FROM (SELECT * FROM sync_journal ORDER BY device_id, sequence_number)");
}

std::int64_t Device::stored_of(const Device& other) {
  return count("SELECT COUNT(*) FROM sync_journal WHERE device_id = '" + other.text() + "'");
}

std::int64_t Device::pending() {
  return count("SELECT COUNT(*) FROM sync_journal WHERE applied_at IS NULL");
}

// With last_own at 5 and this mark at 3, the next push starts at entry 4, or earlier if the
// provider's head is behind the mark.
std::uint64_t Device::pushed_mark() {
  return must(store_rows::last_pushed_seq(*db_, drive()), "mark");
}

std::uint64_t Device::last_own() {
  return must(store_rows::last_seq(*db_, drive(), text()), "last");
}

std::vector<std::string> Device::integrity_codes() {
  const auto& key = must(session_->keyring().domain("audit"), "audit key").get();
  std::vector<std::string> codes;
  for (const auto& row : must(core::db::list_audit_events(*db_, drive()), "audit")) {
    if (row.event_type != "sync_integrity_failure") continue;
    // The drive and row id are authenticated with the ciphertext, so these fields must match those
    // used for sealing, or opening fails and aborts.
    const auto aad = crypto::aad::Aad(core::labels::kAuditDetailsPurpose)
                         .field("drive", drive().to_string())
                         .field("id", row.id.to_string());
    const auto text = must(crypto::aead::open_bytes(key.span(), aad, row.details_encrypted.value()),
                           "opening audit details");
    codes.push_back(nlohmann::json::parse(text.begin(), text.end()).at("code").get<std::string>());
  }
  return codes;
}

SharedDrive::SharedDrive(std::size_t count) {
  // Devices are named "A", "B", … in order.
  constexpr std::size_t kMostDevices = 26;
  if (count == 0 || count > kMostDevices) std::abort();
  const auto name = [](std::size_t i) { return std::string(1, static_cast<char>('A' + i)); };
  devices_.push_back(std::make_unique<Device>(name(0), folder(name(0))));
  Device& first = *devices_[0];
  const DriveId drive = DriveId::generate();
  // Uses the same passphrase as Device::unlock, which every later device relies on to open its
  // copy.
  must(core::lifecycle::create_drive_with_id(first.db(), drive, core::testing::passphrase(),
                                             std::nullopt, core::testing::kQuickKdf),
       "creating the drive");
  first.unlock(drive);
  first.make_identity();
  for (std::size_t i = 1; i < count; ++i) admit(name(i));
}

// Only the directory is created: VACUUM INTO refuses a target that already has content. The
// devices are destroyed before dir_, being declared after it, so their catalogues close first.
std::filesystem::path SharedDrive::folder(const std::string& name) {
  const auto path = dir_ / name;
  std::filesystem::create_directories(path);
  return path / "drive.sqlite3";
}

// Only the first device learns of the newcomer directly. With three devices, C's copy already
// holds B's row, while B has none for C until it hears of it through the first device's journal.
void SharedDrive::admit(const std::string& name) {
  Device& first = *devices_[0];
  const auto catalogue = folder(name);
  must(first.db().execute_batch("VACUUM INTO '" + catalogue.string() + "'"), "copying");
  auto joined = std::make_unique<Device>(name, catalogue);
  // The copied rows still mark the first device as self, so the flag is cleared before the new
  // identity is made.
  must(joined->db().execute_batch("DELETE FROM sync_journal; UPDATE devices SET is_self = 0"),
       "clearing the copy");
  must(core::db::delete_setting(joined->db(), first.drive(), store_rows::kDeviceIdentityKey),
       "forgetting the copied identity");
  joined->unlock(first.drive());
  joined->make_identity();
  const auto& id = joined->identity();
  // These locals keep the key bytes alive while the views passed below point into them.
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

}  // namespace tamblorix::sync::testing
