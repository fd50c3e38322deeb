/*
 * Wraps the Linux file calls so that a failure comes back as a SysError value and a descriptor as
 * an owning Fd. Whole paths go through c_path and single entry names through c_name, and a string
 * either one refuses ends in EINVAL before the kernel is asked. The functions ending in _at
 * resolve one name against an open folder, so renaming that folder's path meanwhile does not
 * redirect them. Opens, reads, writes and syncs start again when a signal interrupts them.
 */
#include "tamblorix/base/posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tamblorix::base::posix {
namespace {

std::unexpected<SysError> fail(int errnum) { return std::unexpected(SysError::from_errno(errnum)); }
// Call this straight after the failing call: any library call in between may overwrite errno.
std::unexpected<SysError> fail_errno() { return fail(errno); }

// The path as the kernel would see it, or nothing when a NUL byte would cut it short.
const char* c_path(const std::filesystem::path& path) {
  // The returned pointer belongs to `path`, so it is good only while that path lives unchanged.
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return nullptr;
  return native.c_str();
}

// One name inside a folder, as the kernel must see it; nothing for a name that would be cut at
// a NUL byte, step out of the folder or into another one, or name nothing.
const char* c_name(std::string_view name, std::string& holder) {
  // A single dot passes and names the folder itself.
  if (name.empty() || name == ".." || name.find('\0') != std::string_view::npos ||
      name.find('/') != std::string_view::npos) {
    return nullptr;
  }
  // A string_view need not end in NUL, so the name is copied; the pointer lives as long as
  // `holder` stays unchanged.
  holder.assign(name);
  return holder.c_str();
}

// closedir also closes the descriptor that fdopendir took over, so the stream's owner must not
// close it again.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

SysResult<struct stat> status_of(const std::filesystem::path& path,
                                 int (*call)(const char*, struct stat*)) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  struct stat st {};
  if (call(p, &st) != 0) return fail_errno();
  return st;
}

// Follows links, so a link to a folder counts as one; a failed stat reads as "no".
bool is_folder(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool SysError::not_found() const { return errnum_ == ENOENT; }
bool SysError::exists() const { return errnum_ == EEXIST; }
// open_at adds O_NOFOLLOW, and the kernel answers ELOOP when a plain open then meets a link.
bool SysError::is_link() const { return errnum_ == ELOOP; }
bool SysError::not_a_folder() const { return errnum_ == ENOTDIR; }
bool SysError::is_a_folder() const { return errnum_ == EISDIR; }
bool SysError::no_space() const { return errnum_ == ENOSPC; }
bool SysError::unsupported() const {
  return errnum_ == EINVAL || errnum_ == ENOSYS || errnum_ == EOPNOTSUPP;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// kLink can only come from a status taken without following links, as lstat and lstat_at do;
// pipes, sockets and devices end up as kOther.
FileType type_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileType::kRegular;
  if (S_ISDIR(st.st_mode)) return FileType::kFolder;
  if (S_ISLNK(st.st_mode)) return FileType::kLink;
  return FileType::kOther;
}

// Tries the full path first and climbs only on ENOENT. With only a present, a/b/c fails, the
// recursion makes a/b, and the second mkdir makes a/b/c. Every folder made gets `mode` less the
// umask; one that exists keeps its own.
SysResult<void> make_dirs(const std::filesystem::path& path, mode_t mode) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  if (path.empty()) return {};
  if (::mkdir(p, mode) == 0) return {};
  // Saved because the stat inside is_folder may overwrite errno.
  const int err = errno;
  if (err == EEXIST) {
    if (is_folder(p)) return {};
    return fail(EEXIST);
  }
  if (err != ENOENT) return fail(err);
  // A missing ancestor: make it first, then this folder. Another process may create the
  // folder in between, which is fine.
  const std::filesystem::path parent = path.parent_path();
  // Ends the recursion: a one-part relative path has an empty parent, and the root is its own
  // parent.
  if (parent.empty() || parent == path) return fail(err);
  if (auto made = make_dirs(parent, mode); !made) return made;
  if (::mkdir(p, mode) == 0) return {};
  const int again = errno;
  // A trailing slash also leads here: the parent of a/b/ is a/b, so the recursion has already made
  // the folder.
  if (again == EEXIST && is_folder(p)) return {};
  return fail(again);
}

SysResult<struct stat> stat(const std::filesystem::path& path) { return status_of(path, ::stat); }

SysResult<struct stat> lstat(const std::filesystem::path& path) { return status_of(path, ::lstat); }

SysResult<Fd> open(const std::filesystem::path& path, int flags, mode_t mode) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  for (;;) {
    // O_CLOEXEC is set in the same call, so a fork and exec on another thread cannot inherit the
    // descriptor. `mode` counts only when the flags create a file.
    const int fd = ::open(p, flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail_errno();
  }
}

SysResult<Fd> open_folder(const std::filesystem::path& path) {
  // The kernel would answer ENOENT, which not_found() would report as a missing folder.
  if (path.empty()) return fail(EINVAL);
  return open(path, O_RDONLY | O_DIRECTORY);
}

SysResult<void> unlink(const std::filesystem::path& path) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  if (::unlink(p) != 0) return fail_errno();
  return {};
}

SysResult<std::vector<DirEntry>> list_folder(const std::filesystem::path& path) {
  auto dir = open_folder(path);
  if (!dir) return std::unexpected(dir.error());
  return list_folder(*dir);
}

// Refuses a link in the last place through O_NOFOLLOW; the other openers that take a folder and a
// name build on this and inherit that.
SysResult<Fd> open_at(const Fd& dir, std::string_view name, int flags, mode_t mode) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  for (;;) {
    const int fd = ::openat(dir.get(), n, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail_errno();
  }
}

SysResult<Fd> open_folder_at(const Fd& dir, std::string_view name) {
  return open_at(dir, name, O_RDONLY | O_DIRECTORY);
}

SysResult<Fd> open_read_at(const Fd& dir, std::string_view name) {
  // O_NONBLOCK only matters for pipes and devices, which callers refuse after fstat anyway.
  return open_at(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

SysResult<Fd> create_new_at(const Fd& dir, std::string_view name, mode_t mode) {
  // With O_EXCL an existing entry of any kind, even a dangling link, fails with EEXIST, so success
  // means this call made the file.
  return open_at(dir, name, O_WRONLY | O_CREAT | O_EXCL, mode);
}

SysResult<Fd> create_or_truncate_at(const Fd& dir, std::string_view name, mode_t mode) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a reader, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  return open_at(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, mode);
}

SysResult<struct stat> lstat_at(const Fd& dir, std::string_view name) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  struct stat st {};
  if (::fstatat(dir.get(), n, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return st;
}

SysResult<void> make_folder_at(const Fd& dir, std::string_view name, mode_t mode) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  if (::mkdirat(dir.get(), n, mode) != 0) return fail_errno();
  return {};
}

SysResult<void> unlink_at(const Fd& dir, std::string_view name) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  if (::unlinkat(dir.get(), n, 0) != 0) return fail_errno();
  return {};
}

SysResult<void> remove_folder_at(const Fd& dir, std::string_view name) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  // AT_REMOVEDIR takes only an empty folder, while the plain unlinkat above refuses folders.
  if (::unlinkat(dir.get(), n, AT_REMOVEDIR) != 0) return fail_errno();
  return {};
}

namespace {

SysResult<void> rename_in(const Fd& dir, std::string_view from, std::string_view to,
                          unsigned flags) {
  // Each name needs its own holder, since both pointers must be valid in the one call.
  std::string from_holder, to_holder;
  const char* f = c_name(from, from_holder);
  const char* t = c_name(to, to_holder);
  if (f == nullptr || t == nullptr) return fail(EINVAL);
  if (::renameat2(dir.get(), f, dir.get(), t, flags) != 0) return fail_errno();
  return {};
}

}  // namespace

SysResult<void> rename_at(const Fd& dir, std::string_view from, std::string_view to) {
  // Without flags an existing file at `to` is replaced in one step; RENAME_NOREPLACE below fails
  // with EEXIST instead.
  return rename_in(dir, from, to, 0);
}

SysResult<void> rename_noreplace_at(const Fd& dir, std::string_view from, std::string_view to) {
  return rename_in(dir, from, to, RENAME_NOREPLACE);
}

SysResult<struct stat> fstat(const Fd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  return st;
}

// Only ever takes permission bits away. With allowed 0700, a mode of 0755 has 0055 too many and
// becomes 0700, while 0600 has none and is left alone without a chmod.
SysResult<void> restrict_mode(const std::filesystem::path& path, mode_t allowed) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  struct stat st {};
  if (::stat(p, &st) != 0) return fail_errno();
  // Drops the file type bits but keeps setuid, setgid and sticky, so those go too unless allowed.
  const mode_t current = st.st_mode & 07777;
  if ((current & ~allowed) == 0) return {};
  if (::chmod(p, current & allowed) != 0) return fail_errno();
  return {};
}

// Returns the entries in the order the file system gives them, unsorted; an error part way
// discards what was gathered.
SysResult<std::vector<DirEntry>> list_folder(const Fd& dir) {
  // fdopendir takes over the descriptor it is given, so it gets a duplicate; the duplicate
  // shares the read position, which rewinddir resets.
  const int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail_errno();
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(copy));
  if (!stream) {
    // A failed fdopendir leaves the duplicate with us, and closing it may change errno.
    const int err = errno;
    ::close(copy);
    return fail(err);
  }
  ::rewinddir(stream.get());
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) return fail_errno();
      return entries;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    FileType type = FileType::kOther;
    switch (entry->d_type) {
      case DT_REG:
        type = FileType::kRegular;
        break;
      case DT_DIR:
        type = FileType::kFolder;
        break;
      case DT_LNK:
        type = FileType::kLink;
        break;
      // Some file systems do not report the type in the listing, so it costs a status call per
      // entry.
      case DT_UNKNOWN: {
        auto st = lstat_at(dir, name);
        if (!st) return std::unexpected(st.error());
        type = type_of(*st);
        break;
      }
      default:
        break;
    }
    entries.push_back({std::string(name), type});
  }
}

// May take fewer bytes than offered; write_all loops over it until nothing is left.
SysResult<std::size_t> write_some(const Fd& fd, std::span<const std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

SysResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto n = write_some(fd, bytes);
    if (!n) return std::unexpected(n.error());
    // A write that takes nothing without an error would otherwise repeat forever.
    if (*n == 0) return std::unexpected(SysError::of(SysError::Cause::kWriteZero));
    bytes = bytes.subspan(*n);
  }
  return {};
}

// Reads from the descriptor's current position, not from the start of the file.
SysResult<std::vector<std::uint8_t>> read_all(const Fd& fd) {
  std::vector<std::uint8_t> out;
  // The size is a hint only: the file may change while it is read.
  if (auto st = fstat(fd); st && st->st_size > 0)
    out.reserve(static_cast<std::size_t>(st->st_size));
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
}

// A result smaller than the buffer means the file ended; short reads alone do not stop the loop.
SysResult<std::size_t> read_full(const Fd& fd, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

// Leaves the file position alone and reads once, so unlike read_full it may return less before the
// end.
SysResult<std::size_t> read_at(const Fd& fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

namespace {

// `copied` is what was moved before; the result adds to it.
SysResult<std::uint64_t> copy_by_buffer(const Fd& from, const Fd& to, std::uint64_t copied) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) return copied;
    auto written = write_all(to, std::span(buffer.data(), static_cast<std::size_t>(n)));
    if (!written) return std::unexpected(written.error());
    copied += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

SysResult<std::uint64_t> copy_all(const Fd& from, const Fd& to) {
  // The kernel copies (or shares extents) without the bytes passing through this process;
  // file systems that cannot, and copies across file systems on older kernels, fall back to a
  // plain read/write loop from where the kernel stopped.
  std::uint64_t copied = 0;
  for (;;) {
    // Null offsets make the kernel use and advance both file positions. So if it moves 1 GiB and
    // then refuses, copy_by_buffer goes on at 1 GiB and counts from there.
    const ssize_t n = ::copy_file_range(from.get(), nullptr, to.get(), nullptr, 1u << 30, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return copied;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM) {
      return copy_by_buffer(from, to, copied);
    }
    return fail(err);
  }
}

SysResult<void> fsync(const Fd& fd) {
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

// Starts writing dirty pages without waiting for them, and leaves metadata out, so it does not
// replace fsync. A length of 0 reaches to the end of the file.
SysResult<void> start_writeback(const Fd& fd, std::uint64_t offset, std::uint64_t length) {
  while (::sync_file_range(fd.get(), static_cast<off64_t>(offset), static_cast<off64_t>(length),
                           SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

}  // namespace tamblorix::base::posix
