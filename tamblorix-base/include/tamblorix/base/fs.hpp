#pragma once

// The file operations that writing code needs to be durable, behind one interface, so that a
// test can stand in for the file system: fail a step with an errno, cut a write short, stop the
// process between two steps, or lose what was never forced to disk. Production code takes the
// POSIX one, posix_fs().
//
// Every operation names its step (`point`, such as "store:put:write"): the POSIX file system
// ignores the name; a test aims at it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "tamblorix/base/posix.hpp"

namespace tamblorix::base::fs {

using ByteView = std::span<const std::uint8_t>;

// What a rename does to a file already at its destination.
enum class Rename {
  kReplace,    // replaced, in one atomic rename
  kNoReplace,  // the rename fails with exists() and leaves it untouched
};

// How a file is created. Neither follows a link at the name.
enum class Create {
  kExclusive,  // it must not exist yet
  kTruncate,   // an existing file is emptied
};

// Implementations may be used from several threads at once.
class Fs {
 public:
  virtual ~Fs() = default;

  // A moment between two operations that touches nothing on disk.
  [[nodiscard]] virtual posix::SysResult<void> step(std::string_view point) = 0;
  // Makes `path` and its missing parents, each with `mode` before the umask.
  [[nodiscard]] virtual posix::SysResult<void> make_dirs(std::string_view point,
                                                         const std::filesystem::path& path,
                                                         mode_t mode) = 0;
  // Opens the file `name` of `folder` for writing, made with `mode` before the umask.
  [[nodiscard]] virtual posix::SysResult<posix::Fd> create_at(std::string_view point,
                                                              const posix::Fd& folder,
                                                              std::string_view name, Create how,
                                                              mode_t mode) = 0;
  // One write at the file's position; it may take fewer bytes than offered.
  [[nodiscard]] virtual posix::SysResult<std::size_t> write(std::string_view point,
                                                            const posix::Fd& file,
                                                            ByteView bytes) = 0;
  // Forces a file's bytes, or a folder's entries, to disk.
  [[nodiscard]] virtual posix::SysResult<void> sync(std::string_view point,
                                                    const posix::Fd& fd) = 0;
  // Renames `from` to `to`, both in `folder`.
  [[nodiscard]] virtual posix::SysResult<void> rename_at(std::string_view point,
                                                         const posix::Fd& folder,
                                                         std::string_view from,
                                                         std::string_view to, Rename how) = 0;
};

// The file system itself, through base::posix.
class PosixFs : public Fs {
 public:
  [[nodiscard]] posix::SysResult<void> step(std::string_view point) override;
  [[nodiscard]] posix::SysResult<void> make_dirs(std::string_view point,
                                                 const std::filesystem::path& path,
                                                 mode_t mode) override;
  [[nodiscard]] posix::SysResult<posix::Fd> create_at(std::string_view point,
                                                      const posix::Fd& folder,
                                                      std::string_view name, Create how,
                                                      mode_t mode) override;
  [[nodiscard]] posix::SysResult<std::size_t> write(std::string_view point, const posix::Fd& file,
                                                    ByteView bytes) override;
  [[nodiscard]] posix::SysResult<void> sync(std::string_view point, const posix::Fd& fd) override;
  [[nodiscard]] posix::SysResult<void> rename_at(std::string_view point, const posix::Fd& folder,
                                                 std::string_view from, std::string_view to,
                                                 Rename how) override;
};

// The one PosixFs of the process; it holds no state.
[[nodiscard]] Fs& posix_fs();

// Writes all of `bytes`, one write() after another; a write that takes nothing fails with
// SysError::Cause::kWriteZero.
[[nodiscard]] posix::SysResult<void> write_all(Fs& fs, std::string_view point,
                                               const posix::Fd& file, ByteView bytes);

}  // namespace tamblorix::base::fs
