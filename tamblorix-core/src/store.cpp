#include "tamblorix/core/store.hpp"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tamblorix/base/atomic_file.hpp"
#include "tamblorix/base/fs.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/core/os_error.hpp"
#include "utf8.hpp"

namespace tamblorix::core::store {
namespace {

using base::atomic_file::AtomicFile;
using base::posix::SysError;
using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::ids::ObjectId;
namespace posix = base::posix;

constexpr std::string_view kTempPrefix = ".tmp-";
// Marks of writes under way (WriteClaim), in the root: a name no shard folder or object has.
constexpr std::string_view kClaimPrefix = ".writing-";
// A claim name taken by a sweep at the very moment it is made is tried again under another.
constexpr int kClaimAttempts = 8;
// Objects are written in pieces of this size, so that a crash can fall between two pieces.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

// A full disk is reported as such wherever it happens, never as an internal failure.
DriveError store_error(std::string_view area, const SysError& error) {
  if (error.no_space()) return DriveError(ErrorKind::kStorageFull);
  return io_error(area, error);
}

bool is_temp_name(const std::string& name) {
  return utf8::valid(name) && name.starts_with(kTempPrefix);
}

bool is_claim_name(std::string_view name) {
  return name.starts_with(kClaimPrefix) &&
         base::leftovers::is_lower_hex(name.substr(kClaimPrefix.size()), 32);
}

// Removes the write claims nobody holds: claims are made claimed, so an unclaimed one is a dead
// process's, whatever its age.
void sweep_claims(const posix::Fd& root) {
  (void)base::leftovers::sweep(root, is_claim_name, base::leftovers::Age::kAny);
}

bool is_folder(const std::filesystem::path& path) {
  const auto status = posix::stat(path);
  return status && S_ISDIR(status->st_mode);
}

// The entries of a folder as paths, in the system's order; an absent folder lists as empty.
Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& dir) {
  auto listed = posix::list_folder(dir);
  if (!listed) {
    if (listed.error().not_found()) return std::vector<std::filesystem::path>{};
    return std::unexpected(io_error("store:read_dir", listed.error()));
  }
  std::vector<std::filesystem::path> entries;
  entries.reserve(listed->size());
  for (const posix::DirEntry& entry : *listed) entries.push_back(dir / entry.name);
  return entries;
}

// The entries of every shard folder (every directory under the root, links followed).
Result<std::vector<std::filesystem::path>> list_shard_entries(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> entries;
  for (const auto& shard : TRY(list_folder(root))) {
    if (!is_folder(shard)) continue;
    auto inside = TRY(list_folder(shard));
    entries.insert(entries.end(), inside.begin(), inside.end());
  }
  return entries;
}

// Steps 2 and 3 of a write: the temporary file is created and filled. Whatever got into it on a
// failure is not an object, and goes with the file.
posix::SysResult<AtomicFile> create_and_fill(base::fs::Fs& fs, posix::Fd shard,
                                             const std::string& hex,
                                             std::span<const std::uint8_t> bytes) {
  // The temporary name is the object's own, so that a write interrupted by a crash is replaced
  // by the next write of that object; the sweep at open removes it otherwise.
  AtomicFile file = TRY(AtomicFile::create(std::move(shard), std::string(kTempPrefix) + hex,
                                           base::atomic_file::Create::kTruncate, 0600, fs,
                                           "store:put"));
  do {
    const std::size_t n = std::min(bytes.size(), kWritePiece);
    TRY(base::fs::write_all(fs, "store:put:write", file.fd(), bytes.first(n)));
    bytes = bytes.subspan(n);
  } while (!bytes.empty());
  return file;
}

// Steps 4 and 5: the file is forced to disk and renamed into place.
posix::SysResult<void> sync_and_rename(AtomicFile& file, const std::string& hex) {
  if (auto synced = file.sync(); !synced) return std::unexpected(synced.error().error);
  if (auto renamed = file.publish(hex, base::atomic_file::Existing::kReplace); !renamed) {
    return std::unexpected(renamed.error().error);
  }
  return {};
}

// Step 1, and the shard folder opened for the steps after it.
Result<posix::Fd> open_shard(base::fs::Fs& fs, const std::filesystem::path& shard) {
  auto made = fs.make_dirs("store:put:create_shard", shard, 0700);
  if (!made) return std::unexpected(store_error("store:create_shard", made.error()));
  auto folder = posix::open_folder(shard);
  if (!folder) return std::unexpected(store_error("store:put", folder.error()));
  return std::move(*folder);
}

}  // namespace

Result<ObjectStore> ObjectStore::open(std::filesystem::path root, base::fs::Fs& fs) {
  auto made = posix::make_dirs(root, 0700);
  if (made) made = posix::restrict_mode(root, 0700);
  if (!made) {
    return std::unexpected(io_error("store:create_root", made.error()));
  }
  ObjectStore store(std::move(root), fs);
  const std::uint64_t removed = TRY(store.sweep_temp_files());
  if (removed > 0) spdlog::info("removed interrupted object writes count={}", removed);
  // The marks of imports that died with their process go too.
  if (auto folder = posix::open_folder(store.root_)) sweep_claims(*folder);
  return store;
}

std::filesystem::path ObjectStore::shard_dir(const ObjectId& id) const {
  return root_ / id.to_simple().substr(0, 2);
}

std::filesystem::path ObjectStore::object_path(const ObjectId& id) const {
  return shard_dir(id) / id.to_simple();
}

Result<std::uint64_t> ObjectStore::sweep_temp_files() const {
  std::uint64_t removed = 0;
  for (const auto& entry : TRY(list_shard_entries(root_))) {
    if (!is_temp_name(entry.filename().native())) continue;
    if (auto gone = posix::unlink(entry); !gone) {
      return std::unexpected(io_error("store:sweep", gone.error()));
    }
    ++removed;
  }
  return removed;
}

Result<std::vector<StoredObject>> ObjectStore::stored_objects() const {
  std::vector<StoredObject> found;
  for (const auto& entry : TRY(list_shard_entries(root_))) {
    const std::string name = entry.filename().native();
    if (!utf8::valid(name) || is_temp_name(name)) continue;
    const auto id = ObjectId::parse(name);
    if (!id) continue;
    const auto status = posix::stat(entry);
    if (!status) continue;
    const std::int64_t seconds = status->st_mtim.tv_sec;
    found.push_back(StoredObject{.id = *id,
                                 .size = static_cast<std::uint64_t>(status->st_size),
                                 .modified_at = seconds < 0 ? 0 : seconds});
  }
  return found;
}

Result<std::uint64_t> ObjectStore::put_object(const ObjectId& id,
                                              std::span<const std::uint8_t> bytes) const {
  const std::string hex = id.to_simple();
  auto file = create_and_fill(*fs_, TRY(open_shard(*fs_, shard_dir(id))), hex, bytes);
  // On failure the earlier file is untouched.
  if (file) {
    if (auto done = sync_and_rename(*file, hex); !done) file = std::unexpected(done.error());
  }
  if (!file) return std::unexpected(store_error("store:put", file.error()));

  // The rename is durable only once the folder is on disk: before that a power loss could take
  // it back, so the write has not succeeded and nothing may name the object.
  if (auto synced = file->sync_folder(); !synced) {
    return std::unexpected(store_error("store:sync_dir", synced.error().error));
  }
  return bytes.size();
}

Result<PendingObject> ObjectStore::begin_put(const ObjectId& id,
                                             std::span<const std::uint8_t> bytes) const {
  auto file = create_and_fill(*fs_, TRY(open_shard(*fs_, shard_dir(id))), id.to_simple(), bytes);
  if (!file) return std::unexpected(store_error("store:put", file.error()));
  // Only a head start for finish(), which forces the bytes out whatever happens here.
  (void)posix::start_writeback(file->fd(), 0, bytes.size());
  return PendingObject(id, std::move(*file), bytes.size());
}

Result<std::uint64_t> PendingObject::finish() && {
  if (auto done = sync_and_rename(file_, id_.to_simple()); !done) {
    file_.discard();
    return std::unexpected(store_error("store:put", done.error()));
  }
  return size_;
}

Result<void> ObjectStore::sync_shards(std::span<const ObjectId> ids) const {
  std::vector<std::string> shards;
  shards.reserve(ids.size());
  for (const auto& id : ids) shards.push_back(id.to_simple().substr(0, 2));
  std::ranges::sort(shards);
  const auto [last, end] = std::ranges::unique(shards);
  shards.erase(last, end);
  std::optional<DriveError> first;
  for (const auto& shard : shards) {
    auto folder = posix::open_folder(root_ / shard);
    auto synced = folder ? fs_->sync("store:sync_shard:" + shard, *folder)
                         : posix::SysResult<void>(std::unexpected(folder.error()));
    if (!synced && !first) first = store_error("store:sync_dir", synced.error());
  }
  if (first) return std::unexpected(std::move(*first));
  return {};
}

WriteClaim::WriteClaim(WriteClaim&& other) noexcept
    : root_(std::move(other.root_)),
      name_(std::exchange(other.name_, {})),
      claim_(std::move(other.claim_)) {}

WriteClaim::~WriteClaim() {
  // Removed while still claimed, so that no sweep takes the name for a stale one meanwhile.
  if (!name_.empty()) (void)posix::unlink_at(root_, name_);
}

Result<WriteClaim> ObjectStore::claim_writes() const {
  auto root = posix::open_folder(root_);
  if (!root) return std::unexpected(store_error("store:claim", root.error()));
  for (int attempt = 1;; ++attempt) {
    std::string name = std::string(kClaimPrefix) + ObjectId::generate().to_simple();
    auto claim = base::leftovers::create_claimed(*root, name);
    if (claim) return WriteClaim(std::move(*root), std::move(name), std::move(*claim));
    const bool lost_race = claim.error().errnum() == EWOULDBLOCK || claim.error().not_found();
    if (!lost_race || attempt == kClaimAttempts) {
      return std::unexpected(store_error("store:claim", claim.error()));
    }
  }
}

Result<std::optional<timespec>> ObjectStore::oldest_write_claim() const {
  auto root = posix::open_folder(root_);
  if (!root) {
    if (root.error().not_found()) return std::optional<timespec>{};
    return std::unexpected(io_error("store:read_dir", root.error()));
  }
  sweep_claims(*root);
  auto entries = posix::list_folder(*root);
  if (!entries) return std::unexpected(io_error("store:read_dir", entries.error()));
  std::optional<timespec> oldest;
  for (const auto& entry : *entries) {
    if (!is_claim_name(entry.name)) continue;
    const auto status = posix::lstat_at(*root, entry.name);
    if (!status) continue;  // released meanwhile
    const timespec made = status->st_mtim;
    if (!oldest || made.tv_sec < oldest->tv_sec ||
        (made.tv_sec == oldest->tv_sec && made.tv_nsec < oldest->tv_nsec)) {
      oldest = made;
    }
  }
  return oldest;
}

Result<Bytes> ObjectStore::read_object(const ObjectId& id, std::uint64_t expected_size) const {
  // Sized only once the file is known to be the object: a planted size allocates nothing.
  Bytes bytes;
  TRY(read_checked(id, expected_size, [&]() -> std::span<std::uint8_t> {
    bytes.resize(expected_size);
    return bytes;
  }));
  return bytes;
}

Result<void> ObjectStore::read_object_into(const ObjectId& id, std::uint64_t expected_size,
                                           std::span<std::uint8_t> buffer) const {
  if (buffer.size() < expected_size) {
    return std::unexpected(DriveError(ErrorKind::kObjectIntegrityFailed, id.to_string()));
  }
  return read_checked(id, expected_size, [&] { return buffer.first(expected_size); });
}

Result<void> ObjectStore::read_checked(
    const ObjectId& id, std::uint64_t expected_size,
    const std::function<std::span<std::uint8_t>()>& target) const {
  const auto integrity = [&] {
    return std::unexpected(DriveError(ErrorKind::kObjectIntegrityFailed, id.to_string()));
  };
  bool wrong_file = false;
  auto read = [&]() -> posix::SysResult<void> {
    TRY(fs_->step("store:read"));
    const posix::Fd file = TRY(posix::open(object_path(id), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    const struct stat status = TRY(posix::fstat(file));
    // Anything planted in the object's place, of another size or not a file at all, is refused
    // before a byte of it is read.
    if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) != expected_size) {
      wrong_file = true;
      return {};
    }
    const std::span<std::uint8_t> bytes = target();
    const std::size_t got = TRY(posix::read_full(file, bytes));
    std::uint8_t beyond = 0;
    // A file that changed size since the check is no more the object than one planted whole.
    if (got != expected_size || TRY(posix::read_full(file, std::span(&beyond, 1))) != 0) {
      wrong_file = true;
    }
    return {};
  }();
  if (!read) {
    if (read.error().not_found()) {
      return std::unexpected(DriveError(ErrorKind::kObjectNotFound, id.to_string()));
    }
    // A link (ELOOP through O_NOFOLLOW) or a socket (ENXIO) stands where the object should be.
    if (read.error().is_link() || read.error().errnum() == ENXIO) return integrity();
    return std::unexpected(store_error("store:read", read.error()));
  }
  if (wrong_file) return integrity();
  return {};
}

Result<void> ObjectStore::delete_object(const ObjectId& id) const {
  auto removed = fs_->step("store:delete");
  if (removed) removed = posix::unlink(object_path(id));
  if (!removed && !removed.error().not_found()) {
    return std::unexpected(store_error("store:delete", removed.error()));
  }
  return {};
}

Result<bool> tombstone_unreferenced(db::Db& db, const ObjectId& id) {
  const auto row = TRY(db::get_object(db, id));
  if (!row || row->reference_count > 0) return false;
  TRY(db::tombstone_object_row(db, id, now_unix()));
  return true;
}

}  // namespace tamblorix::core::store
