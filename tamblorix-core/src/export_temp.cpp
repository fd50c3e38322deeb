#include "export_temp.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string_view>
#include <utility>

#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/exporting.hpp"
#include "tamblorix/core/os_error.hpp"

namespace tamblorix::core::exporting {
namespace {

using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::error::Result;
namespace posix = base::posix;

std::string fresh_name() {
  return std::string(kTempPrefix) + contracts::ids::ObjectId::generate().to_simple();
}

// Our own leftover: the prefix and the 32 hex digits fresh_name gives, nothing else.
bool is_our_temp_name(std::string_view name) {
  return name.starts_with(kTempPrefix) &&
         base::leftovers::is_lower_hex(name.substr(kTempPrefix.size()), 32);
}


// The mode a new file gets from the process's umask, read without changing it.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) {
      try {
        return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
      } catch (...) {
        break;
      }
    }
  }
  return 0600;
}

// A file being replaced passes its mode, and its owner where we may give it, to its successor.
Result<void> take_attributes(const posix::Fd& folder, const posix::Fd& file,
                             const std::string& target, bool overwrite) {
  const auto existing =
      overwrite ? posix::lstat_at(folder, target) : posix::SysResult<struct stat>{};
  if (overwrite && existing && S_ISREG(existing->st_mode)) {
    if (::fchmod(file.get(), existing->st_mode & 07777) != 0) {
      return std::unexpected(io_error("export:mode", posix::SysError::from_errno(errno)));
    }
    // Only a privileged process may give a file away; anyone else keeps it as theirs.
    (void)::fchown(file.get(), existing->st_uid, existing->st_gid);
    return {};
  }
  if (::fchmod(file.get(), new_file_mode()) != 0) {
    return std::unexpected(io_error("export:mode", posix::SysError::from_errno(errno)));
  }
  return {};
}

std::unexpected<DriveError> exists_failure() {
  return std::unexpected(
      DriveError(ErrorKind::kUnsupportedFileOperation, "export:destination_exists"));
}

}  // namespace

// A running export holds a lock on its file, which the system releases when the process dies.
std::uint64_t sweep_leftovers(const posix::Fd& folder) {
  return base::leftovers::sweep(folder, is_our_temp_name);
}

ExportTemp::ExportTemp(ExportTemp&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      name_(std::exchange(other.name_, {})),
      fs_(other.fs_) {}

ExportTemp::~ExportTemp() {
  file_ = posix::Fd();
  if (!name_.empty()) (void)posix::unlink_at(folder_, name_);
}

Result<ExportTemp> ExportTemp::create(posix::Fd folder, base::fs::Fs& fs,
                                      const std::function<Result<void>()>& before_named) {
  // A step of its own, so that a test can stand in for a file system without unnamed files.
  const auto offered = fs.step("export:unnamed");
  auto unnamed = offered ? posix::open_at(folder, ".", O_TMPFILE | O_WRONLY, 0600)
                         : std::unexpected(offered.error());
  if (unnamed) {
    // Locked before it can ever have a name: when an overwrite links it under a temporary name
    // on its way to the destination, no sweep may take it.
    if (::flock(unnamed->get(), LOCK_EX | LOCK_NB) != 0) {
      return std::unexpected(io_error("export:create", posix::SysError::from_errno(errno)));
    }
    return ExportTemp(std::move(folder), std::move(*unnamed), {}, fs);
  }
  if (!unnamed.error().unsupported() && !unnamed.error().is_a_folder()) {
    return std::unexpected(io_error("export:create", unnamed.error()));
  }
  TRY(before_named());
  std::string name = fresh_name();
  auto file = posix::create_new_at(folder, name, 0600);
  if (!file) return std::unexpected(io_error("export:create", file.error()));
  ExportTemp temp(std::move(folder), std::move(*file), std::move(name), fs);
  if (::flock(temp.file_.get(), LOCK_EX | LOCK_NB) != 0) {
    return std::unexpected(io_error("export:create", posix::SysError::from_errno(errno)));
  }
  return temp;
}

Result<void> ExportTemp::link_unnamed(const std::string& target, bool overwrite) {
  // Without overwrite the link itself claims the name, atomically; with it the file is linked
  // under a temporary name and renamed over the destination.
  const std::string name = overwrite ? fresh_name() : target;
  const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
  if (::linkat(AT_FDCWD, self.c_str(), folder_.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const auto error = posix::SysError::from_errno(errno);
    if (error.exists() && !overwrite) return exists_failure();
    return std::unexpected(io_error("export:rename", error));
  }
  if (!overwrite) return {};
  name_ = name;  // ours to remove should the rename fail
  if (auto renamed = rename_linked(name, target, base::fs::Rename::kReplace); !renamed) {
    return std::unexpected(io_error("export:rename", renamed.error()));
  }
  name_.clear();
  return {};
}

posix::SysResult<void> ExportTemp::rename_linked(const std::string& name,
                                                const std::string& target,
                                                base::fs::Rename how) {
  // The whole file lies under its temporary name, about to be renamed onto the destination: the
  // moment whose leftover holds all the plaintext.
  TRY(fs_->step("export:linked"));
  return fs_->rename_at("export:rename", folder_, name, target, how);
}

Result<void> ExportTemp::commit(const std::string& target, bool overwrite) {
  TRY(take_attributes(folder_, file_, target, overwrite));
  if (auto synced = fs_->sync("export:fsync", file_); !synced) {
    return std::unexpected(io_error("export:sync", synced.error()));
  }
  if (named()) {
    auto renamed = rename_linked(
        name_, target, overwrite ? base::fs::Rename::kReplace : base::fs::Rename::kNoReplace);
    if (!renamed) {
      if (renamed.error().exists()) return exists_failure();
      return std::unexpected(io_error("export:rename", renamed.error()));
    }
    name_.clear();
  } else {
    TRY(link_unnamed(target, overwrite));
  }
  file_ = posix::Fd();
  return {};
}

Result<void> ExportTemp::sync_folder() const {
  if (auto synced = fs_->sync("export:sync_dir", folder_); !synced) {
    return std::unexpected(io_error("export:sync", synced.error()));
  }
  return {};
}

}  // namespace tamblorix::core::exporting
