#pragma once

// Catalogue rows of the objects table: one row per encrypted object the drive knows of. Each
// function runs one statement on the caller's connection (inside the caller's transaction when
// there is one). The UPDATEs do not look at how many rows they changed: an unknown id changes
// nothing and is no error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

struct ObjectRow {
  contracts::ids::ObjectId id{};
  contracts::ids::DriveId drive_id{};
  contracts::enums::ObjectType object_type = contracts::enums::ObjectType::kChunk;
  // The object's name outside the catalogue; import writes the id's 32 hex digits. Unique per
  // drive.
  std::string object_identifier{};
  std::int64_t encrypted_size = 0;
  std::optional<Bytes> ciphertext_hash{};  // 32-byte BLAKE3 of the stored bytes, when known
  // References from file versions (as a chunk or a manifest); never stored below 0.
  std::int64_t reference_count = 0;
  contracts::enums::LocalState local_state = contracts::enums::LocalState::kMissing;
  contracts::enums::RemoteState remote_state = contracts::enums::RemoteState::kNotUploaded;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_verified_at{};
  std::optional<std::int64_t> last_accessed_at{};
  std::optional<std::int64_t> deleted_at{};  // set when tombstoned

  friend bool operator==(const ObjectRow&, const ObjectRow&) = default;
};

// Empty when no row has that id.
[[nodiscard]] Result<std::optional<ObjectRow>> get_object(Db& db,
                                                          const contracts::ids::ObjectId& id);
// Every row of the drive, tombstoned ones included, oldest first.
[[nodiscard]] Result<std::vector<ObjectRow>> list_objects(Db& db,
                                                          const contracts::ids::DriveId& drive_id);
// A second row with the same id, or the same object_identifier in the drive, is a constraint
// failure.
[[nodiscard]] Result<void> insert_object(Db& db, const ObjectRow& row);
// Adds `delta` to the reference count, clamping at 0, and returns the new count. No row is
// "object_not_found" with the id as detail.
[[nodiscard]] Result<std::int64_t> adjust_object_ref(Db& db, const contracts::ids::ObjectId& id,
                                                     std::int64_t delta);
[[nodiscard]] Result<void> mark_object_verified(Db& db, const contracts::ids::ObjectId& id,
                                                std::int64_t at);
// Marks the object tombstoned at `at`, unless an upload of it is running ("uploading").
[[nodiscard]] Result<void> tombstone_object_row(Db& db, const contracts::ids::ObjectId& id,
                                                std::int64_t at);
[[nodiscard]] Result<void> touch_object_accessed(Db& db, const contracts::ids::ObjectId& id,
                                                 std::int64_t at);
[[nodiscard]] Result<void> set_object_local_state(Db& db, const contracts::ids::ObjectId& id,
                                                  contracts::enums::LocalState state);
// Sets the remote state, except that an object already released is never marked "uploaded" or
// "verified": a tombstoned row, or a chunk or manifest without references, keeps its state. An
// upload that was queued before the release and finishes after it would otherwise bring a
// released object back to life and leave its remote copy on the provider for good.
[[nodiscard]] Result<void> set_object_remote_state(Db& db, const contracts::ids::ObjectId& id,
                                                   contracts::enums::RemoteState state);

}  // namespace tamblorix::core::db
