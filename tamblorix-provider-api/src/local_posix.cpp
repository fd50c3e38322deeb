/*
 * Wraps the system calls so that results come back as values and descriptors as owning Fd objects.
 * Calls on a single name pass it through c_name, which refuses names that would lead elsewhere,
 * and then resolve it against an already open folder. Only open_folder_path and stat_path take a
 * whole path. The callers build on this by opening the root once per operation and descending from
 * there, so a folder renamed meanwhile does not redirect them.
 */
#include "local_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace tamblorix::provider_api::local_folder::posix {
namespace {

std::unexpected<SysError> fail(int errnum) { return std::unexpected(SysError{errnum}); }
// Call this directly after the failed call, since any later call may overwrite errno.
std::unexpected<SysError> fail_errno() { return fail(errno); }

// One name inside a folder, as the kernel must see it; nothing for a name that would be cut at
// a NUL byte, step out of the folder or into another one, or name nothing.
const char* c_name(std::string_view name, std::string& holder) {
  if (name.empty() || name == ".." || name.find('\0') != std::string_view::npos ||
      name.find('/') != std::string_view::npos) {
    return nullptr;
  }
  // A string_view need not end in a NUL, so the name is copied. The returned pointer is valid only
  // while `holder` lives unchanged.
  holder.assign(name);
  return holder.c_str();
}

// The base of every open by name. O_NOFOLLOW makes a link at `name` fail, and O_CLOEXEC keeps the
// descriptor from programs this process starts. `mode` matters only with O_CREAT.
SysResult<Fd> open_at(const Fd& dir, std::string_view name, int flags, mode_t mode = 0) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  for (;;) {
    const int fd = ::openat(dir.get(), n, flags | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail_errno();
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool SysError::not_found() const { return errnum == ENOENT; }
bool SysError::exists() const { return errnum == EEXIST; }
bool SysError::is_link() const { return errnum == ELOOP; }
bool SysError::not_a_folder() const { return errnum == ENOTDIR; }
bool SysError::is_a_folder() const { return errnum == EISDIR; }
// A name refused by c_name also gives EINVAL, so this answer says something about the file system
// only when the names were valid.
bool SysError::unsupported() const {
  return errnum == EINVAL || errnum == ENOSYS || errnum == EOPNOTSUPP;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor closes nothing and the descriptor keeps one
    // owner.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// kLink can only come from a stat that does not follow links, such as lstat_at; stat_path reports
// the link's target.
FileType type_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileType::kRegular;
  if (S_ISDIR(st.st_mode)) return FileType::kFolder;
  if (S_ISLNK(st.st_mode)) return FileType::kLink;
  return FileType::kOther;
}

SysResult<Fd> open_folder_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  // c_str() would end at a NUL, so a path with one inside would open a shorter path.
  if (native.empty() || native.find('\0') != std::string::npos) return fail(EINVAL);
  for (;;) {
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail_errno();
  }
}

SysResult<struct stat> stat_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.empty() || native.find('\0') != std::string::npos) return fail(EINVAL);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return fail_errno();
  return st;
}

SysResult<Fd> open_folder_at(const Fd& dir, std::string_view name) {
  return open_at(dir, name, O_RDONLY | O_DIRECTORY);
}

SysResult<Fd> open_read_at(const Fd& dir, std::string_view name) {
  // O_NONBLOCK only matters for pipes and devices, which are refused after fstat anyway.
  return open_at(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
}

SysResult<Fd> create_new_at(const Fd& dir, std::string_view name) {
  return open_at(dir, name, O_WRONLY | O_CREAT | O_EXCL, 0666);
}

// O_TRUNC lets a part be sent again: 4 bytes over an earlier 10 leave no old tail. O_NONBLOCK
// makes a pipe without a reader fail at once instead of waiting for one.
SysResult<Fd> create_or_truncate_at(const Fd& dir, std::string_view name) {
  return open_at(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0666);
}

SysResult<struct stat> lstat_at(const Fd& dir, std::string_view name) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  struct stat st {};
  if (::fstatat(dir.get(), n, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return st;
}

SysResult<struct stat> fstat(const Fd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  return st;
}

// An existing entry of any type fails with EEXIST, so the caller must open the name to learn
// whether it is a folder.
SysResult<void> make_folder_at(const Fd& dir, std::string_view name) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  if (::mkdirat(dir.get(), n, 0777) != 0) return fail_errno();
  return {};
}

// Without AT_REMOVEDIR a folder is refused, on Linux with EISDIR, which delete_object reports as
// not found. A link is removed itself, not its target.
SysResult<void> unlink_at(const Fd& dir, std::string_view name) {
  std::string holder;
  const char* n = c_name(name, holder);
  if (n == nullptr) return fail(EINVAL);
  if (::unlinkat(dir.get(), n, 0) != 0) return fail_errno();
  return {};
}

SysResult<void> rename_at(const Fd& dir, std::string_view from, std::string_view to) {
  std::string from_holder, to_holder;
  const char* f = c_name(from, from_holder);
  const char* t = c_name(to, to_holder);
  if (f == nullptr || t == nullptr) return fail(EINVAL);
  if (::renameat(dir.get(), f, dir.get(), t) != 0) return fail_errno();
  return {};
}

SysResult<void> rename_noreplace_at(const Fd& dir, std::string_view from, std::string_view to) {
  std::string from_holder, to_holder;
  const char* f = c_name(from, from_holder);
  const char* t = c_name(to, to_holder);
  if (f == nullptr || t == nullptr) return fail(EINVAL);
  // The check and the rename are one step in the kernel. A separate lstat before a plain rename
  // would let another process create `to` in between and lose its file.
  if (::renameat2(dir.get(), f, dir.get(), t, RENAME_NOREPLACE) != 0) return fail_errno();
  return {};
}

SysResult<std::vector<DirEntry>> list_folder(const Fd& dir) {
  // fdopendir takes over the descriptor it is given, so it gets a duplicate; the duplicate
  // shares the read position, which rewinddir resets.
  const int copy = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail_errno();
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(copy));
  if (!stream) {
    // Saved first because close may change errno. A failed fdopendir has not taken the duplicate
    // over, so it is closed here; after success only the stream closes it.
    const int err = errno;
    ::close(copy);
    return fail(err);
  }
  ::rewinddir(stream.get());
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared every round because calls in the loop body may set it.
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
      // Not every file system fills in the type. lstat is used so that a link is still reported as
      // a link.
      case DT_UNKNOWN: {
        auto st = lstat_at(dir, name);
        if (!st) return std::unexpected(st.error());
        type = type_of(*st);
        break;
      }
      default:
        break;
    }
    // The name is copied because the next readdir may overwrite the entry it points into.
    entries.push_back({std::string(name), type});
  }
}

// One write may accept only part: if 60 of 100 bytes are taken, the next round sends the remaining
// 40. After a failure the bytes already accepted stay in the file. An empty span succeeds without
// a call.
SysResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // Trying again after a write that took nothing could loop forever.
    if (n == 0) return fail(0);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// pread leaves the descriptor's own position alone. It may return fewer bytes than asked before
// the end of the file, so a caller that needs them all must loop.
SysResult<std::size_t> read_at(const Fd& fd, std::span<std::uint8_t> buffer, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

namespace {

// `copied` is what the kernel already moved; counting on from it makes the result cover the whole
// copy.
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
    // Null offsets make the kernel use and advance both descriptors' own positions, which is why
    // the fallback can go on without seeking. Each call asks for at most 1 GiB, so a 2.5 GiB file
    // takes at least three calls, plus one that returns 0 at the end.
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
    // Other errors, such as a full disk, would stop the plain loop too, so they are returned.
    return fail(err);
  }
}

SysResult<void> fsync(const Fd& fd) {
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

}  // namespace tamblorix::provider_api::local_folder::posix
