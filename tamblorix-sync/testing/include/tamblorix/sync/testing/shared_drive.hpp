#pragma once

// Several devices of ONE drive in one process, as pairing leaves them, for the tests and
// benchmarks of syncing: the drive is created on the first device; every other device starts
// from a copy of its catalogue (VACUUM INTO) without the journal and without the first device's
// identity, unlocks it with the same passphrase and makes its own identity; the first device
// records it as a trusted device and journals its device_added entry. Each device has its own
// catalogue file, session and identity; passes run to completion through block_on against
// whichever provider the caller hands them.
//
// Every step of making them must succeed: a failing one aborts with a message, since nothing
// can run without them. Used by one thread at a time, as a Db is.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"
#include "tamblorix/sync/identity.hpp"
#include "tamblorix/sync/sync_pass.hpp"

struct sqlite3;

namespace tamblorix::sync::testing {

using contracts::ids::DriveId;
using contracts::ids::NodeId;
using engine::PassReport;
using engine::SyncReport;

// One device of the shared drive.
class Device {
 public:
  Device(std::string name, std::filesystem::path catalogue);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& name() const { return name_; }
  core::db::Db& db() { return *db_; }
  const core::lifecycle::DriveSession& session() const { return *session_; }
  const identity::DeviceIdentity& identity() const { return *identity_; }
  std::string text() const { return identity_->device_id().to_string(); }
  const DriveId& drive() const { return session_->drive_id(); }

  void unlock(const DriveId& drive);
  void make_identity();

  // Reopens the catalogue on a fresh connection that `configure` sees before the catalogue
  // layer takes it (hooks, tracing).
  void reopen(const std::function<void(sqlite3*)>& configure);
  // Reopens the catalogue on a connection whose every commit (of a transaction or of a single
  // statement) first asks `allow`; one it refuses becomes a rollback and fails. An empty
  // function allows every commit.
  void gate_commits(std::function<bool()> allow);

  // One pass, run to completion on this thread.
  engine::Result<PassReport> sync(provider_api::StorageProvider& provider,
                                  engine::PassOptions options = {});

  // The tree, changed as the folder commands change it, each change journalled.
  NodeId root();
  NodeId create_folder(const NodeId& parent, std::string_view name);
  void rename(const NodeId& node, std::string_view name);
  void move(const NodeId& node, const NodeId& parent);

  // What the catalogue holds, as comparable text or counts.
  std::string text_of(const std::string& sql);
  std::int64_t count(const std::string& sql);
  // The live tree: ids, parents and sealed names (the same bytes on every device).
  std::string tree();
  // Every stored entry: device, seq, hash.
  std::string journal();
  std::int64_t stored_of(const Device& other);
  std::int64_t pending();
  std::uint64_t pushed_mark();
  std::uint64_t last_own();
  // The codes of the integrity events, oldest first.
  std::vector<std::string> integrity_codes();

 private:
  std::string name_;
  std::filesystem::path catalogue_;
  std::function<bool()> allow_commit_;
  std::optional<core::db::Db> db_;
  std::optional<core::lifecycle::DriveSession> session_;
  std::optional<identity::DeviceIdentity> identity_;
};

// Devices "A", "B", ... of one drive, made as described above.
class SharedDrive {
 public:
  explicit SharedDrive(std::size_t count = 2);

  Device& operator[](std::size_t i) { return *devices_.at(i); }
  std::size_t size() const { return devices_.size(); }

 private:
  std::filesystem::path folder(const std::string& name);
  void admit(const std::string& name);

  base::testing::TempDir dir_{"tamblorix-devices"};
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace tamblorix::sync::testing
