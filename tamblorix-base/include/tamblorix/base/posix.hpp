#pragma once

// The one wrapper over the POSIX file calls. Each call retries on EINTR where that is safe and
// reports failure as a SysError value; callers ask the error what it is (not_found(), exists(),
// ...) instead of reading errno.
//
// A path or name holding a NUL byte cannot reach the kernel intact, so every call refuses it with
// EINVAL before any system call. The *_at calls name one entry of an open folder, so that work
// stays in the folder it opened even if its path is changed meanwhile: they also refuse an empty
// name, "..", and any name holding a "/", which would reach a file outside that folder, and they
// never follow a final symbolic link.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamblorix::base::posix {

class SysError {
 public:
  // Failures that carry no errno of their own.
  enum class Cause : std::uint8_t {
    kErrno,
    kWriteZero,       // a write accepted no byte
    kNotRegularFile,  // an open reached something other than a regular file
  };

  [[nodiscard]] static SysError from_errno(int errnum) { return SysError(Cause::kErrno, errnum); }
  [[nodiscard]] static SysError of(Cause cause) { return SysError(cause, 0); }

  [[nodiscard]] Cause cause() const { return cause_; }
  // The errno of the failure; 0 unless cause() is kErrno.
  [[nodiscard]] int errnum() const { return errnum_; }

  [[nodiscard]] bool not_found() const;     // ENOENT
  [[nodiscard]] bool exists() const;        // EEXIST
  [[nodiscard]] bool is_link() const;       // ELOOP: a symbolic link where O_NOFOLLOW was asked
  [[nodiscard]] bool not_a_folder() const;  // ENOTDIR
  [[nodiscard]] bool is_a_folder() const;   // EISDIR
  [[nodiscard]] bool no_space() const;      // ENOSPC
  // The file system or kernel does not offer the operation (EINVAL, ENOSYS, EOPNOTSUPP).
  [[nodiscard]] bool unsupported() const;

  friend bool operator==(const SysError&, const SysError&) = default;

 private:
  SysError(Cause cause, int errnum) : cause_(cause), errnum_(errnum) {}

  Cause cause_;
  int errnum_;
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

enum class FileType { kRegular, kFolder, kLink, kOther };

struct DirEntry {
  std::string name;
  FileType type;
};

[[nodiscard]] FileType type_of(const struct stat& st);

// --- By path ---

// Creates `path` and every missing ancestor with `mode` (before the umask). A component that
// exists as a folder (or a link to one) is fine; one that exists as anything else fails with
// exists(). An empty path is already there.
[[nodiscard]] SysResult<void> make_dirs(const std::filesystem::path& path, mode_t mode = 0777);

// stat follows a final symbolic link, lstat does not.
[[nodiscard]] SysResult<struct stat> stat(const std::filesystem::path& path);
[[nodiscard]] SysResult<struct stat> lstat(const std::filesystem::path& path);

// open(2) with O_CLOEXEC always added.
[[nodiscard]] SysResult<Fd> open(const std::filesystem::path& path, int flags, mode_t mode = 0);
// A folder by its full path, following links (a configured root may be one). An empty path is
// refused with EINVAL rather than taken as the working folder.
[[nodiscard]] SysResult<Fd> open_folder(const std::filesystem::path& path);

[[nodiscard]] SysResult<void> unlink(const std::filesystem::path& path);

// The entries of the folder at `path` (links followed), as list_folder gives them.
[[nodiscard]] SysResult<std::vector<DirEntry>> list_folder(const std::filesystem::path& path);

// --- Relative to an open folder; `name` is one entry of `dir` ---

// openat(2) with O_CLOEXEC and O_NOFOLLOW always added: a link fails with is_link().
[[nodiscard]] SysResult<Fd> open_at(const Fd& dir, std::string_view name, int flags,
                                    mode_t mode = 0);
// A folder below `dir`, never through a link: a link fails with is_link() or not_a_folder().
[[nodiscard]] SysResult<Fd> open_folder_at(const Fd& dir, std::string_view name);
// A file for reading, without blocking on a pipe or taking a terminal; the caller checks with
// fstat what it got.
[[nodiscard]] SysResult<Fd> open_read_at(const Fd& dir, std::string_view name);
// A new file for writing (O_CREAT|O_EXCL, `mode` before the umask).
[[nodiscard]] SysResult<Fd> create_new_at(const Fd& dir, std::string_view name, mode_t mode = 0666);
// A file for writing, created or truncated (`mode` before the umask), without blocking on a
// pipe planted under the name.
[[nodiscard]] SysResult<Fd> create_or_truncate_at(const Fd& dir, std::string_view name,
                                                  mode_t mode = 0666);

// fstatat(2) without following a final link.
[[nodiscard]] SysResult<struct stat> lstat_at(const Fd& dir, std::string_view name);
// mkdirat(2) with `mode` before the umask.
[[nodiscard]] SysResult<void> make_folder_at(const Fd& dir, std::string_view name,
                                             mode_t mode = 0777);
// unlinkat(2) of a non-folder.
[[nodiscard]] SysResult<void> unlink_at(const Fd& dir, std::string_view name);
// unlinkat(2) of an empty folder.
[[nodiscard]] SysResult<void> remove_folder_at(const Fd& dir, std::string_view name);
// Renames within one folder, replacing what is at `to` (never a folder).
[[nodiscard]] SysResult<void> rename_at(const Fd& dir, std::string_view from, std::string_view to);
// Renames within one folder only when nothing is at `to` (exists() otherwise, and `to` is left
// untouched). Where the file system or kernel cannot do that atomically the error is
// unsupported().
[[nodiscard]] SysResult<void> rename_noreplace_at(const Fd& dir, std::string_view from,
                                                  std::string_view to);

// --- On an open file or folder ---

[[nodiscard]] SysResult<struct stat> fstat(const Fd& fd);
// Removes every permission bit outside `allowed` from an existing file or folder, following
// links; one that is already as tight is left as it is.
[[nodiscard]] SysResult<void> restrict_mode(const std::filesystem::path& path, mode_t allowed);

// The entries of a folder, "." and ".." left out, in the order the system gives them. The type
// comes from the entry itself where the file system provides it, else from lstat.
[[nodiscard]] SysResult<std::vector<DirEntry>> list_folder(const Fd& dir);

// One write(2), retried on EINTR: it may take fewer bytes than offered.
[[nodiscard]] SysResult<std::size_t> write_some(const Fd& fd, std::span<const std::uint8_t> bytes);
// Writes every byte; a write that accepts nothing fails with Cause::kWriteZero.
[[nodiscard]] SysResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes);
// Reads to the end of the file.
[[nodiscard]] SysResult<std::vector<std::uint8_t>> read_all(const Fd& fd);
// Reads up to buffer.size() bytes, repeating reads cut short, until full or at the end of the
// file; returns how many bytes were placed at its start.
[[nodiscard]] SysResult<std::size_t> read_full(const Fd& fd, std::span<std::uint8_t> buffer);
// Up to `buffer.size()` bytes from `offset` in one read; 0 at the end of the file.
[[nodiscard]] SysResult<std::size_t> read_at(const Fd& fd, std::span<std::uint8_t> buffer,
                                             std::uint64_t offset);
// Appends the rest of `from` (from its current position) to `to`; the number of bytes copied.
[[nodiscard]] SysResult<std::uint64_t> copy_all(const Fd& from, const Fd& to);
// Forces the file's (or folder's) data and metadata to permanent storage.
[[nodiscard]] SysResult<void> fsync(const Fd& fd);
// Starts writing the file's dirty pages in [offset, offset + length) to storage without
// waiting for them, so that a later fsync has little left to do. Promises no durability.
[[nodiscard]] SysResult<void> start_writeback(const Fd& fd, std::uint64_t offset,
                                              std::uint64_t length);

}  // namespace tamblorix::base::posix
