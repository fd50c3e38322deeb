#pragma once

// The local object store of one drive: each encrypted object is one file holding exactly the
// bytes it was given, under the drive's "objects" folder:
//   <root>/<first two hex digits>/<32 hex digits of the object id>
// An object is written under "<shard>/.tmp-<32 hex digits>", forced to disk, renamed into place,
// and then the shard folder is forced to disk, so a crash leaves either the old file or the new
// one, never a part of either; leftover temporary files are swept when the store opens. A write
// counts as done only once that last forcing has succeeded: before it, a power loss may undo
// the rename, so nothing may name the object yet.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tamblorix/base/atomic_file.hpp"
#include "tamblorix/base/fs.hpp"
#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::store {

template <class T>
using Result = contracts::error::Result<T>;
using base::Bytes;

// The three operations on stored objects. A full disk is "storage_full", never "internal".
class ObjectStorage {
 public:
  virtual ~ObjectStorage() = default;

  // Stores `bytes` as the object's file, replacing an earlier one, and makes the rename
  // durable; returns the byte count. A failure before the rename leaves any earlier file of the
  // object untouched; a failure to force the folder afterwards is reported too (the new file is
  // then in place but may not survive a power loss). Two writers of the same id at once would
  // share one temporary file: callers never do that.
  [[nodiscard]] virtual Result<std::uint64_t> put_object(
      const contracts::ids::ObjectId& id, std::span<const std::uint8_t> bytes) const = 0;
  // The whole file, which must be a regular file of exactly `expected_size` bytes (the
  // catalogue's ciphertext size); its size is checked before anything is read, and no more than
  // that is ever read. A missing file is "object_not_found", and one that is something else (a
  // link, a folder, a pipe) or of another size is "object_integrity_failed", each with the
  // hyphenated id as detail.
  [[nodiscard]] virtual Result<Bytes> read_object(const contracts::ids::ObjectId& id,
                                                  std::uint64_t expected_size) const = 0;
  // Removes the file; an absent file is success. The shard folder stays.
  [[nodiscard]] virtual Result<void> delete_object(const contracts::ids::ObjectId& id) const = 0;
};

// One object file found on disk.
struct StoredObject {
  contracts::ids::ObjectId id{};
  std::uint64_t size = 0;
  std::int64_t modified_at = 0;  // unix seconds; 0 for times before 1970

  friend bool operator==(const StoredObject&, const StoredObject&) = default;
};

// An object on its way into the store, for writers that keep many writes in flight at once:
// ObjectStore::begin_put has written its bytes to the temporary file, and finish() forces them
// to disk and renames the file into place. Dropped unfinished, the temporary file goes.
class PendingObject {
 public:
  PendingObject(PendingObject&&) noexcept = default;
  PendingObject& operator=(PendingObject&&) noexcept = default;

  // Steps 4 and 5 of put_object, with its failures; returns the byte count. The shard folder is
  // not forced to disk: ObjectStore::sync_shards does that, once per folder for many objects.
  [[nodiscard]] Result<std::uint64_t> finish() &&;

 private:
  friend class ObjectStore;
  PendingObject(contracts::ids::ObjectId id, base::atomic_file::AtomicFile file, std::uint64_t size)
      : id_(id), file_(std::move(file)), size_(size) {}

  contracts::ids::ObjectId id_;
  base::atomic_file::AtomicFile file_;
  std::uint64_t size_;
};

// A mark that object writes are under way whose catalogue rows are not committed yet: while it
// lives (and its process with it), the removal of object files that no row names leaves alone
// every file written since it was made. It is a claimed file ".writing-<32 hex digits>" in the
// store's root.
class WriteClaim {
 public:
  WriteClaim(WriteClaim&& other) noexcept;
  WriteClaim& operator=(WriteClaim&&) noexcept = delete;
  WriteClaim(const WriteClaim&) = delete;
  WriteClaim& operator=(const WriteClaim&) = delete;
  // Removes the mark.
  ~WriteClaim();

 private:
  friend class ObjectStore;
  WriteClaim(base::posix::Fd root, std::string name, base::leftovers::Claim claim)
      : root_(std::move(root)), name_(std::move(name)), claim_(std::move(claim)) {}

  base::posix::Fd root_;
  std::string name_;  // empty once moved from
  base::leftovers::Claim claim_;
};

// Holds only its root path and no lock: share it by reference between threads freely.
class ObjectStore final : public ObjectStorage {
 public:
  // Creates the root (and missing ancestors) for the user alone (0700, also tightening an
  // existing root) and sweeps interrupted writes; a failure of either is returned and no store
  // is made. The write claims of processes that ended are removed too. Shard folders are made
  // 0700 and object files 0600. Objects are written through `fs`, which must outlive the
  // store and every PendingObject it makes.
  [[nodiscard]] static Result<ObjectStore> open(std::filesystem::path root,
                                                base::fs::Fs& fs = base::fs::posix_fs());

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // The file system the store writes through, for writers working beside it (export, backup).
  [[nodiscard]] base::fs::Fs& fs() const { return *fs_; }
  [[nodiscard]] std::filesystem::path shard_dir(const contracts::ids::ObjectId& id) const;
  [[nodiscard]] std::filesystem::path object_path(const contracts::ids::ObjectId& id) const;

  // Removes every ".tmp-" file inside the shard folders (not directly under the root) and
  // returns how many. Stops at the first file it cannot remove.
  [[nodiscard]] Result<std::uint64_t> sweep_temp_files() const;

  // The object files present, in listing order. Entries that are not named by an object id,
  // temporary files and files whose status cannot be read are skipped.
  [[nodiscard]] Result<std::vector<StoredObject>> stored_objects() const;

  [[nodiscard]] Result<std::uint64_t> put_object(
      const contracts::ids::ObjectId& id, std::span<const std::uint8_t> bytes) const override;
  [[nodiscard]] Result<Bytes> read_object(const contracts::ids::ObjectId& id,
                                          std::uint64_t expected_size) const override;
  [[nodiscard]] Result<void> delete_object(const contracts::ids::ObjectId& id) const override;

  // put_object in parts, for writers that overlap many writes. begin_put runs steps 1 to 3 (the
  // caller may reuse `bytes` once it returns) and asks the system to start writing them out, so
  // that the fsync of finish() has less left to wait for. A stored object survives a power loss
  // only once sync_shards has forced its folder, which is therefore done before anything
  // refers to it.
  [[nodiscard]] Result<PendingObject> begin_put(const contracts::ids::ObjectId& id,
                                                std::span<const std::uint8_t> bytes) const;
  // Forces the shard folder of each object to disk, each folder once however many of the
  // objects it holds, so that their renames are durable. Every folder is tried; the first
  // failure is returned ("storage_full", or "internal" with "store:sync_dir"), and then none of
  // these objects may be named by the catalogue.
  [[nodiscard]] Result<void> sync_shards(std::span<const contracts::ids::ObjectId> ids) const;

  // Marks object writes under way until their rows are committed (see WriteClaim). A failure is
  // "internal" with "store:claim" (or "storage_full").
  [[nodiscard]] Result<WriteClaim> claim_writes() const;
  // The time of the oldest WriteClaim still held by a running process, if any. Marks left by
  // processes that ended are removed first. A mark being made at this very moment counts as
  // held.
  [[nodiscard]] Result<std::optional<timespec>> oldest_write_claim() const;

  // read_object into the first `expected_size` bytes of `buffer` (which must be at least that
  // long, else "object_integrity_failed"), with the same checks and failures: for readers that
  // reuse one buffer for many objects.
  [[nodiscard]] Result<void> read_object_into(const contracts::ids::ObjectId& id,
                                              std::uint64_t expected_size,
                                              std::span<std::uint8_t> buffer) const;

 private:
  ObjectStore(std::filesystem::path root, base::fs::Fs& fs) : root_(std::move(root)), fs_(&fs) {}
  // The checks of read_object; `target` gives the place for the bytes once the file passed
  // them.
  [[nodiscard]] Result<void> read_checked(
      const contracts::ids::ObjectId& id, std::uint64_t expected_size,
      const std::function<std::span<std::uint8_t>()>& target) const;

  std::filesystem::path root_{};
  base::fs::Fs* fs_;
};

// Tombstones the object's row when no references are left (count 0 or below) and returns true;
// false when there is no row or it is still referenced. A row whose upload is running at that
// moment is left as it is, and true is still returned. Local and remote copies are untouched.
[[nodiscard]] Result<bool> tombstone_unreferenced(db::Db& db, const contracts::ids::ObjectId& id);

}  // namespace tamblorix::core::store
