/*
 * Carries out file operations by handing them to the posix functions, ignoring the point name that
 * comes with each call. Code that takes an Fs reference, as write_all does, works with any other
 * implementation too.
 */
#include "tamblorix/base/fs.hpp"

namespace tamblorix::base::fs {

posix::SysResult<void> PosixFs::step(std::string_view) { return {}; }

posix::SysResult<void> PosixFs::make_dirs(std::string_view, const std::filesystem::path& path,
                                          mode_t mode) {
  return posix::make_dirs(path, mode);
}

posix::SysResult<posix::Fd> PosixFs::create_at(std::string_view, const posix::Fd& folder,
                                               std::string_view name, Create how, mode_t mode) {
  // An exclusive create fails on a name already taken; the other way empties an existing file.
  return how == Create::kExclusive ? posix::create_new_at(folder, name, mode)
                                   : posix::create_or_truncate_at(folder, name, mode);
}

posix::SysResult<std::size_t> PosixFs::write(std::string_view, const posix::Fd& file,
                                             ByteView bytes) {
  return posix::write_some(file, bytes);
}

posix::SysResult<void> PosixFs::sync(std::string_view, const posix::Fd& fd) {
  return posix::fsync(fd);
}

posix::SysResult<void> PosixFs::rename_at(std::string_view, const posix::Fd& folder,
                                          std::string_view from, std::string_view to,
                                          Rename how) {
  return how == Rename::kReplace ? posix::rename_at(folder, from, to)
                                 : posix::rename_noreplace_at(folder, from, to);
}

Fs& posix_fs() {
  // Built on first use, which C++ makes thread-safe, and shared by all callers.
  static PosixFs fs;
  return fs;
}

posix::SysResult<void> write_all(Fs& fs, std::string_view point, const posix::Fd& file,
                                 ByteView bytes) {
  while (!bytes.empty()) {
    auto n = fs.write(point, file, bytes);
    if (!n) return std::unexpected(n.error());
    // No progress without an error would otherwise repeat this loop forever.
    if (*n == 0) return std::unexpected(posix::SysError::of(posix::SysError::Cause::kWriteZero));
    // A write may be partial: if 4 of 10 bytes are taken, the next round offers the other 6. After
    // a failure the earlier bytes stay in the file.
    bytes = bytes.subspan(*n);
  }
  return {};
}

}  // namespace tamblorix::base::fs
