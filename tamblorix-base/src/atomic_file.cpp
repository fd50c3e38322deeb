/*
 * Builds a file under a temporary name in an open folder and gives it its final name by a rename,
 * so the final name never shows half-written contents. Publishing forces the file to disk before
 * renaming it, and a commit then forces the folder too. A non-empty temporary name means the
 * object still has a file to remove, which discard() does on destruction or when another object is
 * moved in.
 */
#include "tamblorix/base/atomic_file.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

namespace tamblorix::base::atomic_file {
namespace {

std::unexpected<Failure> fail(Step step, const posix::SysError& error) {
  return std::unexpected(Failure{step, error});
}

}  // namespace

posix::SysResult<AtomicFile> AtomicFile::create(posix::Fd folder, std::string temp_name, Create how,
                                                mode_t mode, fs::Fs& fs, std::string_view point) {
  auto file = fs.create_at(std::string(point) + ":create", folder, temp_name, how, mode);
  if (!file) return std::unexpected(file.error());
  AtomicFile created(std::move(folder), std::move(temp_name), std::move(*file), fs, point);
  // From here on the temporary name is ours to remove, whatever it turned out to be.
  const auto st = posix::fstat(created.file_);
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) {
    // Unless creation is exclusive, the open may have met an entry already there, such as a
    // device; returning here destroys `created`, which unlinks the name.
    return std::unexpected(posix::SysError::of(posix::SysError::Cause::kNotRegularFile));
  }
  return created;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      temp_name_(std::exchange(other.temp_name_, {})),
      file_(std::move(other.file_)),
      fs_(other.fs_),
      point_(std::move(other.point_)),
      synced_(other.synced_) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    // The file held so far must go before its folder and name are overwritten, or nothing could
    // find it again.
    discard();
    folder_ = std::move(other.folder_);
    temp_name_ = std::exchange(other.temp_name_, {});
    file_ = std::move(other.file_);
    fs_ = other.fs_;
    point_ = std::move(other.point_);
    synced_ = other.synced_;
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

std::string AtomicFile::point(std::string_view step) const {
  std::string named = point_;
  named += ':';
  named += step;
  return named;
}

void AtomicFile::discard() {
  file_ = posix::Fd();
  if (!temp_name_.empty()) (void)posix::unlink_at(folder_, temp_name_);
  temp_name_.clear();
}

Result<void> AtomicFile::sync() {
  // The descriptor is closed after the first success, so a publish retried under another name must
  // not sync again.
  if (synced_) return {};
  if (auto synced = fs_->sync(point("fsync"), file_); !synced) {
    return fail(Step::kSyncFile, synced.error());
  }
  file_ = posix::Fd();
  synced_ = true;
  return {};
}

Result<void> AtomicFile::publish(std::string_view name, Existing existing) {
  if (auto synced = sync(); !synced) return synced;
  if (existing == Existing::kKeepByReservation) return rename_over_reservation(name);
  auto renamed =
      fs_->rename_at(point("rename"), folder_, temp_name_, name,
                     existing == Existing::kKeep ? fs::Rename::kNoReplace : fs::Rename::kReplace);
  if (!renamed) return fail(Step::kRename, renamed.error());
  // The temporary name no longer exists; clearing it keeps discard() from unlinking whatever may
  // later appear there.
  temp_name_.clear();
  return {};
}

Result<void> AtomicFile::rename_over_reservation(std::string_view name) {
  // Exclusive creation does the check for a taken name, so the replacing rename below normally
  // overwrites only this empty file.
  auto reservation = posix::create_new_at(folder_, name);
  if (!reservation) return fail(Step::kReserve, reservation.error());
  // Device and inode identify the reservation later, after its descriptor is closed.
  const auto reserved = posix::fstat(*reservation);
  *reservation = posix::Fd();
  if (auto renamed = fs_->rename_at(point("rename"), folder_, temp_name_, name, fs::Rename::kReplace);
      !renamed) {
    // Take the reservation away again, so that no empty file stays at the name, unless another
    // writer has meanwhile put its own file there.
    const auto now = posix::lstat_at(folder_, name);
    if (reserved && now && now->st_dev == reserved->st_dev && now->st_ino == reserved->st_ino) {
      (void)posix::unlink_at(folder_, name);
    }
    return fail(Step::kRename, renamed.error());
  }
  temp_name_.clear();
  return {};
}

Result<void> AtomicFile::sync_folder() {
  if (auto synced = fs_->sync(point("sync_dir"), folder_); !synced) {
    return fail(Step::kSyncFolder, synced.error());
  }
  return {};
}

Result<void> AtomicFile::commit(std::string_view name, Existing existing) {
  if (auto published = publish(name, existing); !published) return published;
  // When this fails the file already stands under its final name and is not taken back; the step
  // in the failure, kSyncFolder, tells the caller so.
  return sync_folder();
}

}  // namespace tamblorix::base::atomic_file
