/*
 * Runs file operations on the real file system after asking check() whether the named step is to
 * fail, and records what is not yet durable so that a power loss can be mimicked. Creates, writes
 * and renames add to written_ and entries_, a successful sync drops what it covers, and
 * drop_unsynced() undoes the rest. mutex_ guards the rules, the hooks and the records; the hooks
 * themselves run with it released, so they may call back into this object.
 */
#include "tamblorix/base/testing/fault_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tamblorix::base::testing {
namespace {

posix::SysError error_of(int errnum) { return posix::SysError::from_errno(errnum); }

// Another descriptor on the same open file, which stays usable when `fd` is closed.
posix::Fd duplicate(const posix::Fd& fd) { return posix::Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0)); }

}  // namespace

// An empty point matches any step, and hits count from 1 starting when the rule is added. With
// errnum 0 the rule only runs its action.
void FaultFs::on(std::string point, int hit, int errnum, std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  rules_.push_back(Rule{std::move(point), hit, errnum, std::move(action)});
}

void FaultFs::decide(Decide decide) {
  const std::lock_guard lock(mutex_);
  decide_ = std::move(decide);
}

void FaultFs::cap_writes(WriteCap cap) {
  const std::lock_guard lock(mutex_);
  cap_ = std::move(cap);
}

// The records of unsynced data are kept, so drop_unsynced() still works afterwards.
void FaultFs::clear() {
  const std::lock_guard lock(mutex_);
  rules_.clear();
  decide_ = {};
  cap_ = {};
}

int FaultFs::check(std::string_view point) {
  std::function<void()> action;
  int errnum = 0;
  Decide decide;
  {
    const std::lock_guard lock(mutex_);
    for (Rule& rule : rules_) {
      if (!rule.point.empty() && rule.point != point) continue;
      // The count goes up even when an earlier rule has already fired. Of two rules for hit 1 of
      // the same step the first wins, and the second is used up: its count is 2 at the next step.
      if (++rule.seen != rule.hit || action || errnum != 0) continue;
      action = rule.action;
      errnum = rule.errnum;
    }
    // Copied out so that both hooks can run after the lock is released.
    decide = decide_;
  }
  if (action) action();
  // The decision function is asked only when no rule has set an errno.
  if (errnum == 0 && decide) errnum = decide(point);
  return errnum;
}

// Remembers the size at the first unsynced change and ignores later ones: a file synced at 5 bytes
// that grows to 8 and then 12 keeps 5. It must therefore run before the bytes are written.
void FaultFs::track_written(const posix::Fd& file) {
  const auto st = posix::fstat(file);
  if (!st || !S_ISREG(st->st_mode)) return;
  const std::lock_guard lock(mutex_);
  const bool known = std::ranges::any_of(
      written_, [&](const Written& w) { return w.dev == st->st_dev && w.ino == st->st_ino; });
  if (!known) written_.push_back(Written{st->st_dev, st->st_ino, duplicate(file), st->st_size});
}

// An empty `from` marks a creation, anything else a rename. The duplicated descriptor lets the
// change be undone after the caller has closed the folder.
void FaultFs::track_entry(const posix::Fd& folder, std::string from, std::string to) {
  const auto st = posix::fstat(folder);
  if (!st) return;
  Entry entry{st->st_dev, st->st_ino, duplicate(folder), std::move(from), std::move(to), {}};
  const std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

posix::SysResult<void> FaultFs::step(std::string_view point) {
  if (const int errnum = check(point); errnum != 0) return std::unexpected(error_of(errnum));
  return {};
}

posix::SysResult<void> FaultFs::make_dirs(std::string_view point,
                                          const std::filesystem::path& path, mode_t mode) {
  if (const int errnum = check(point); errnum != 0) return std::unexpected(error_of(errnum));
  return PosixFs::make_dirs(point, path, mode);
}

posix::SysResult<posix::Fd> FaultFs::create_at(std::string_view point, const posix::Fd& folder,
                                               std::string_view name, fs::Create how,
                                               mode_t mode) {
  if (const int errnum = check(point); errnum != 0) return std::unexpected(error_of(errnum));
  // Looked up before the create, as afterwards the name exists either way. Emptying an existing
  // file adds no entry that would have to be undone.
  const bool existed = posix::lstat_at(folder, name).has_value();
  auto file = PosixFs::create_at(point, folder, name, how, mode);
  if (!file) return file;
  // Created or emptied: nothing of it is on disk until it is synced.
  track_written(*file);
  if (!existed) track_entry(folder, {}, std::string(name));
  return file;
}

posix::SysResult<std::size_t> FaultFs::write(std::string_view point, const posix::Fd& file,
                                             fs::ByteView bytes) {
  if (const int errnum = check(point); errnum != 0) return std::unexpected(error_of(errnum));
  WriteCap cap;
  {
    const std::lock_guard lock(mutex_);
    cap = cap_;
  }
  // Mimics a short write: a cap of half, rounded up, lets 2 of 3 bytes through, and the caller
  // must offer the last one again.
  if (cap) bytes = bytes.first(std::min(bytes.size(), cap(point, bytes.size())));
  if (bytes.empty()) return 0;
  track_written(file);
  return PosixFs::write(point, file, bytes);
}

posix::SysResult<void> FaultFs::sync(std::string_view point, const posix::Fd& fd) {
  if (const int errnum = check(point); errnum != 0) return std::unexpected(error_of(errnum));
  auto synced = PosixFs::sync(point, fd);
  // A failed sync makes nothing durable, so the records stay.
  if (!synced) return synced;
  const auto st = posix::fstat(fd);
  if (!st) return {};
  const std::lock_guard lock(mutex_);
  // Syncing a folder covers the entries in it but not the bytes of its files, and syncing a file
  // covers its bytes but not its name.
  if (S_ISDIR(st->st_mode)) {
    std::erase_if(entries_,
                  [&](const Entry& e) { return e.dev == st->st_dev && e.ino == st->st_ino; });
  } else {
    // All of it is on disk: nothing to cut back, and a later write starts the count afresh.
    std::erase_if(written_,
                  [&](const Written& w) { return w.dev == st->st_dev && w.ino == st->st_ino; });
  }
  return {};
}

posix::SysResult<void> FaultFs::rename_at(std::string_view point, const posix::Fd& folder,
                                          std::string_view from, std::string_view to,
                                          fs::Rename how) {
  if (const int errnum = check(point); errnum != 0) return std::unexpected(error_of(errnum));
  // What the rename replaces comes back should the rename be undone.
  std::optional<std::vector<std::uint8_t>> replaced;
  mode_t replaced_mode = 0;
  // Read before the rename, since afterwards the old contents can no longer be reached by name.
  if (auto old = posix::open_read_at(folder, to)) {
    if (const auto st = posix::fstat(*old); st && S_ISREG(st->st_mode)) {
      if (auto bytes = posix::read_all(*old)) replaced = std::move(*bytes);
      replaced_mode = st->st_mode & 07777;
    }
  }
  auto renamed = PosixFs::rename_at(point, folder, from, to, how);
  if (!renamed) return renamed;
  track_entry(folder, std::string(from), std::string(to));
  const std::lock_guard lock(mutex_);
  entries_.back().replaced = std::move(replaced);
  entries_.back().replaced_mode = replaced_mode;
  return {};
}

void FaultFs::drop_unsynced() {
  const std::lock_guard lock(mutex_);
  // Cut by descriptor, so it works whatever name the file has by now.
  for (Written& w : written_) (void)::ftruncate(w.fd.get(), w.synced_size);
  // Newest first: for a ".tmp" that was created and then renamed to "name", the rename is undone
  // first, and only then is there a ".tmp" for the undone creation to remove.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->from.empty()) {
      (void)posix::unlink_at(entry->folder, entry->to);
      continue;
    }
    if (!posix::rename_at(entry->folder, entry->to, entry->from)) continue;
    if (!entry->replaced) continue;
    // Moving the file back has freed the name, so the replaced file can be made anew with its
    // earlier bytes and mode.
    if (auto back = posix::create_new_at(entry->folder, entry->to, entry->replaced_mode)) {
      (void)posix::write_all(*back, *entry->replaced);
      (void)posix::fsync(*back);
    }
  }
  written_.clear();
  entries_.clear();
}

}  // namespace tamblorix::base::testing
