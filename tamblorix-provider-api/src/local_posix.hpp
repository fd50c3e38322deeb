#pragma once

// The one wrapper over the POSIX calls of the local-folder provider. Every call that names a file
// does so relative to an open folder and by a single name, so that no path is ever resolved
// twice; failures come back as SysError values and no caller reads errno. A name holding a NUL
// byte or a "/", or the name "..", would reach a different file than the one meant, so every
// call refuses it with EINVAL before the kernel sees it. Calls retry on EINTR where that is safe.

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

namespace tamblorix::provider_api::local_folder::posix {

struct SysError {
  int errnum = 0;  // 0 for a write that accepted nothing

  [[nodiscard]] bool not_found() const;     // ENOENT
  [[nodiscard]] bool exists() const;        // EEXIST
  [[nodiscard]] bool is_link() const;       // ELOOP: a symbolic link where O_NOFOLLOW was asked
  [[nodiscard]] bool not_a_folder() const;  // ENOTDIR
  [[nodiscard]] bool is_a_folder() const;   // EISDIR
  // The file system or kernel does not offer the operation (EINVAL, ENOSYS, EOPNOTSUPP).
  [[nodiscard]] bool unsupported() const;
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

// Opens a folder by its full path, following links (the root itself may be a link).
[[nodiscard]] SysResult<Fd> open_folder_path(const std::filesystem::path& path);
// stat(2) of a full path, following links.
[[nodiscard]] SysResult<struct stat> stat_path(const std::filesystem::path& path);

// A folder below `dir`, never through a link: a link fails with ELOOP or ENOTDIR.
[[nodiscard]] SysResult<Fd> open_folder_at(const Fd& dir, std::string_view name);
// A file below `dir` for reading, never through a link (ELOOP), without blocking on a pipe or
// taking a terminal; the caller checks with fstat what it got.
[[nodiscard]] SysResult<Fd> open_read_at(const Fd& dir, std::string_view name);
// A new file below `dir` for writing (O_CREAT|O_EXCL, mode 0666 before the umask).
[[nodiscard]] SysResult<Fd> create_new_at(const Fd& dir, std::string_view name);
// A file below `dir` for writing, created or truncated, never through a link.
[[nodiscard]] SysResult<Fd> create_or_truncate_at(const Fd& dir, std::string_view name);

// fstatat(2) without following a final link.
[[nodiscard]] SysResult<struct stat> lstat_at(const Fd& dir, std::string_view name);
[[nodiscard]] SysResult<struct stat> fstat(const Fd& fd);
// mkdirat(2) with mode 0777 before the umask.
[[nodiscard]] SysResult<void> make_folder_at(const Fd& dir, std::string_view name);
// unlinkat(2) of a non-folder.
[[nodiscard]] SysResult<void> unlink_at(const Fd& dir, std::string_view name);
// Renames within one folder, replacing what is at `to` (never a folder).
[[nodiscard]] SysResult<void> rename_at(const Fd& dir, std::string_view from, std::string_view to);
// Renames within one folder only when nothing is at `to` (EEXIST otherwise). Where the file
// system or kernel cannot do that atomically the error is unsupported().
[[nodiscard]] SysResult<void> rename_noreplace_at(const Fd& dir, std::string_view from,
                                                  std::string_view to);

// The entries of a folder, "." and ".." left out, in the order the system gives them. The type
// comes from the entry itself where the file system provides it, else from lstat.
[[nodiscard]] SysResult<std::vector<DirEntry>> list_folder(const Fd& dir);

// Writes every byte; a write that accepts nothing fails with errnum 0.
[[nodiscard]] SysResult<void> write_all(const Fd& fd, std::span<const std::uint8_t> bytes);
// Up to `buffer.size()` bytes from `offset`; 0 at the end of the file.
[[nodiscard]] SysResult<std::size_t> read_at(const Fd& fd, std::span<std::uint8_t> buffer,
                                             std::uint64_t offset);
// Appends the rest of `from` (from its current position) to `to`; the number of bytes copied.
[[nodiscard]] SysResult<std::uint64_t> copy_all(const Fd& from, const Fd& to);
// Forces the file's (or folder's) data and metadata to permanent storage.
[[nodiscard]] SysResult<void> fsync(const Fd& fd);

}  // namespace tamblorix::provider_api::local_folder::posix
