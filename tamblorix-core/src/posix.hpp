#pragma once

// The one wrapper over the POSIX calls of the drive core. Each call retries on EINTR where that
// is safe and reports failure as a SysError value; no caller reads errno. A path holding a NUL
// byte cannot reach the kernel intact, so every call refuses it with EINVAL before any call.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tamblorix/core/os_error.hpp"

namespace tamblorix::core::posix {

struct SysError {
  int errnum = 0;  // 0 for failures without an errno (kWriteZero)
  IoKind kind = IoKind::kOther;

  [[nodiscard]] static SysError from_errno(int errnum) { return {errnum, io_kind(errnum)}; }
};

template <class T>
using SysResult = std::expected<T, SysError>;

// An owned file descriptor, closed on destruction. Close errors are not reported: every file
// whose contents matter is fsync'ed before it is closed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Creates `path` and every missing ancestor with `mode` (before the umask). A component that
// exists as a directory (or a link to one) is fine; one that exists as anything else fails
// with EEXIST.
[[nodiscard]] SysResult<void> make_dirs(const std::filesystem::path& path, mode_t mode = 0777);

// Names of the entries of a folder, "." and ".." left out, in the order the system gives them.
[[nodiscard]] SysResult<std::vector<std::string>> list_dir(const std::filesystem::path& path);

// stat follows a final symbolic link, lstat does not.
[[nodiscard]] SysResult<struct stat> stat(const std::filesystem::path& path);
[[nodiscard]] SysResult<struct stat> lstat(const std::filesystem::path& path);

// open(2) with O_CLOEXEC always added.
[[nodiscard]] SysResult<Fd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
[[nodiscard]] SysResult<struct stat> fstat(const Fd& fd);

// Writes every byte; a write that accepts nothing fails with kWriteZero.
[[nodiscard]] SysResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes);
// Reads to the end of the file.
[[nodiscard]] SysResult<std::vector<std::uint8_t>> read_all(const Fd& fd);
// Forces the file's data and metadata to permanent storage.
[[nodiscard]] SysResult<void> fsync(const Fd& fd);

[[nodiscard]] SysResult<void> rename(const std::filesystem::path& from,
                                     const std::filesystem::path& to);
[[nodiscard]] SysResult<void> unlink(const std::filesystem::path& path);

// The same calls relative to an open folder, for work that must stay in the folder it opened
// even if its path is changed meanwhile. `name` is one entry of that folder.
[[nodiscard]] SysResult<Fd> open_at(const Fd& dir, const std::string& name, int flags,
                                    mode_t mode = 0);
// Reads up to buffer.size() bytes, repeating reads cut short, until full or at the end of the
// file; returns how many bytes were placed at its start.
[[nodiscard]] SysResult<std::size_t> read_full(const Fd& fd, std::span<std::uint8_t> buffer);
// Renames within `dir`. Without `replace`, an existing `to` fails with EEXIST and is untouched.
[[nodiscard]] SysResult<void> rename_at(const Fd& dir, const std::string& from,
                                        const std::string& to, bool replace);
[[nodiscard]] SysResult<void> unlink_at(const Fd& dir, const std::string& name);

}  // namespace tamblorix::core::posix
