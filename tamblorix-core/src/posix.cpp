/*
 * Wraps POSIX file calls so that failures come back as SysResult values and descriptors are closed
 * by their owner. Paths and names with a NUL byte inside are refused with EINVAL before any system
 * call, since the kernel would act on a shortened name. Opens, reads, writes and fsync start again
 * when a signal interrupts them. The *_at functions work relative to an open folder, so they keep
 * acting on that folder even if its path is renamed meanwhile.
 */
#include "posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace tamblorix::core::posix {
namespace {

std::unexpected<SysError> fail(int errnum) { return std::unexpected(SysError::from_errno(errnum)); }
// Must run straight after the failed call, before anything else can overwrite errno.
std::unexpected<SysError> fail_errno() { return fail(errno); }

// The path as the kernel would see it, or nothing when a NUL byte would cut it short.
const char* c_path(const std::filesystem::path& path) {
  // The returned pointer refers to the path's own buffer, so the path must outlive it and stay
  // unchanged.
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return nullptr;
  return native.c_str();
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Tries the folder itself first and climbs only on ENOENT. For /a/b/c with only /a present, c
// fails, the recursive call makes b, then c is tried again. New ancestors get the same mode, less
// the umask; folders that already exist keep theirs.
SysResult<void> make_dirs(const std::filesystem::path& path, mode_t mode) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  if (path.empty()) return {};
  if (::mkdir(p, mode) == 0) return {};
  // Saved because the stat below may change errno.
  const int err = errno;
  if (err == EEXIST) {
    // stat follows links, so a link to a folder counts as the folder. A file of that name is still
    // EEXIST.
    struct stat st {};
    if (::stat(p, &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(EEXIST);
  }
  if (err != ENOENT) return fail(err);
  // A missing ancestor: make it first, then this folder. Another process may create the
  // folder in between, which is fine.
  const std::filesystem::path parent = path.parent_path();
  // Ends the recursion: a bare relative name has an empty parent, and the root is its own parent.
  if (parent.empty() || parent == path) return fail(err);
  if (auto made = make_dirs(parent, mode); !made) return made;
  if (::mkdir(p, mode) == 0) return {};
  const int again = errno;
  struct stat st {};
  if (again == EEXIST && ::stat(p, &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(again);
}

// Names come in the order the system gives them, unsorted and without the folder's path.
SysResult<std::vector<std::string>> list_dir(const std::filesystem::path& path) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(p));
  if (!dir) return fail_errno();
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail_errno();
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    // Copied, because the next readdir may overwrite the entry.
    names.emplace_back(name);
  }
  return names;
}

namespace {

// The caller passes ::stat to follow a final link, or ::lstat to describe the link itself.
SysResult<struct stat> status_of(const std::filesystem::path& path,
                                 int (*call)(const char*, struct stat*)) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  struct stat st {};
  if (call(p, &st) != 0) return fail_errno();
  return st;
}

}  // namespace

SysResult<struct stat> stat(const std::filesystem::path& path) { return status_of(path, ::stat); }

SysResult<struct stat> lstat(const std::filesystem::path& path) { return status_of(path, ::lstat); }

SysResult<Fd> open(const std::filesystem::path& path, int flags, mode_t mode) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  for (;;) {
    // O_CLOEXEC is set in the same call, so a program started from another thread cannot inherit
    // the descriptor. The mode matters only when the flags create a file.
    const int fd = ::open(p, flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail_errno();
  }
}

SysResult<struct stat> fstat(const Fd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  return st;
}

// A write may take only part of the data: if 4 of 10 bytes go out, the next round sends the other
// 6. On failure, the bytes already written stay in the file.
SysResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // Zero bytes taken with data left sets no errno, and trying again could loop for ever, so it
    // gets a kind of its own.
    if (n == 0) return std::unexpected(SysError{0, IoKind::kWriteZero});
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

SysResult<std::vector<std::uint8_t>> read_all(const Fd& fd) {
  std::vector<std::uint8_t> out;
  // The size is a hint only: the file may change while it is read.
  if (auto st = fstat(fd); st && st->st_size > 0)
    out.reserve(static_cast<std::size_t>(st->st_size));
  std::uint8_t buffer[64 * 1024];
  // Reads from the current offset until read returns 0. A file of 100000 bytes could come as
  // 65536, then 34464, then 0.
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

SysResult<void> fsync(const Fd& fd) {
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail_errno();
  }
  return {};
}

// Replaces an existing target file in one step; rename_at is the variant that can refuse to.
SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  const char* f = c_path(from);
  const char* t = c_path(to);
  if (f == nullptr || t == nullptr) return fail(EINVAL);
  if (::rename(f, t) != 0) return fail_errno();
  return {};
}

SysResult<void> unlink(const std::filesystem::path& path) {
  const char* p = c_path(path);
  if (p == nullptr) return fail(EINVAL);
  if (::unlink(p) != 0) return fail_errno();
  return {};
}

// The name is resolved from dir, unless it is absolute, in which case the kernel ignores dir.
SysResult<Fd> open_at(const Fd& dir, const std::string& name, int flags, mode_t mode) {
  if (name.find('\0') != std::string::npos) return fail(EINVAL);
  for (;;) {
    const int fd = ::openat(dir.get(), name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return fail_errno();
  }
}

// Returns how many bytes were filled. Fewer than the buffer holds means the end of the file came
// first, which is not an error here, so callers must compare the count.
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

SysResult<void> rename_at(const Fd& dir, const std::string& from, const std::string& to,
                          bool replace) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos)
    return fail(EINVAL);
  // With RENAME_NOREPLACE the kernel itself refuses an existing target with EEXIST, so no file can
  // appear between a check and the rename. A filesystem that lacks the flag fails with EINVAL.
  const unsigned flags = replace ? 0U : RENAME_NOREPLACE;
  if (::renameat2(dir.get(), from.c_str(), dir.get(), to.c_str(), flags) != 0) return fail_errno();
  return {};
}

SysResult<void> unlink_at(const Fd& dir, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(EINVAL);
  // With flags of 0 this removes files and links but not folders.
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return fail_errno();
  return {};
}

}  // namespace tamblorix::core::posix
