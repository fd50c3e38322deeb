#include "tamblorix/core/paths.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "tamblorix/base/posix.hpp"
#include "tamblorix/core/os_error.hpp"
#include "utf8.hpp"

namespace tamblorix::core::paths {
namespace {

using contracts::error::DriveError;
using contracts::ids::DriveId;
namespace posix = base::posix;

constexpr const char* kDrivesFolder = "drives";
constexpr const char* kCatalogueFile = "drive.sqlite3";
constexpr const char* kObjectsFolder = "objects";

}  // namespace

std::filesystem::path DrivePaths::drive_dir(const DriveId& id) const {
  return data_root_ / kDrivesFolder / id.to_string();
}

std::filesystem::path DrivePaths::drive_db(const DriveId& id) const {
  return catalogue_in(drive_dir(id));
}

std::filesystem::path DrivePaths::objects_dir(const DriveId& id) const {
  return objects_in(drive_dir(id));
}

std::filesystem::path catalogue_in(const std::filesystem::path& drive_dir) {
  return drive_dir / kCatalogueFile;
}

std::filesystem::path objects_in(const std::filesystem::path& drive_dir) {
  return drive_dir / kObjectsFolder;
}

bool is_catalogue_file(std::string_view name) { return name.starts_with(kCatalogueFile); }

Result<void> DrivePaths::ensure_drive_dirs(const DriveId& id) const {
  auto made = posix::make_dirs(objects_dir(id), 0700);
  // A drive made by an earlier build may have a folder that others can read.
  if (made) made = posix::restrict_mode(drive_dir(id), 0700);
  if (made) made = posix::restrict_mode(objects_dir(id), 0700);
  if (!made) return std::unexpected(io_error("paths:create_dirs", made.error()));
  return {};
}

Result<std::vector<DriveId>> DrivePaths::discover_drives() const {
  const std::filesystem::path drives = data_root_ / kDrivesFolder;
  if (!posix::stat(drives)) return std::vector<DriveId>{};

  auto entries = posix::list_folder(drives);
  if (!entries) return std::unexpected(io_error("paths:read_drives", entries.error()));

  std::vector<DriveId> found;
  for (const posix::DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (!utf8::valid(name)) continue;
    auto id = DriveId::parse(name);
    if (!id) continue;
    // The catalogue path is built from the normalised id, not from the entry's own name.
    if (!posix::stat(drive_db(*id))) continue;
    found.push_back(*id);
  }
  // Identifiers order as their lowercase text does. Equal ids are equal values, so an
  // unstable sort gives the same list a stable one would.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::filesystem::path> data_root_of(const std::filesystem::path& objects_dir) {
  const std::filesystem::path drive = objects_dir.parent_path();
  const std::filesystem::path drives = drive.parent_path();
  if (objects_dir.filename() != kObjectsFolder || drives.filename() != kDrivesFolder ||
      !DriveId::parse(drive.filename().string())) {
    return std::nullopt;
  }
  return drives.parent_path();
}

Result<void> check_outside(std::string_view destination, const std::filesystem::path& folder) {
  const auto guarded = posix::stat(folder);
  if (!guarded) return {};
  std::error_code error;
  std::filesystem::path at =
      std::filesystem::weakly_canonical(std::filesystem::path(destination).parent_path(), error);
  if (error) return {};
  // Compared by identity, so that another spelling of the folder (a link, a bind mount seen
  // twice) is caught as well.
  for (;;) {
    const auto here = posix::stat(at);
    if (here && here->st_dev == guarded->st_dev && here->st_ino == guarded->st_ino) {
      return std::unexpected(DriveError::invalid_input("export:destination_in_data_folder"));
    }
    if (!at.has_relative_path()) return {};
    at = at.parent_path();
  }
}

Result<void> check_destination(std::string_view destination) {
  if (destination.empty())
    return std::unexpected(DriveError::invalid_input("export:empty_destination"));
  const auto status = posix::lstat(std::filesystem::path(destination));
  if (!status) return {};
  if (S_ISDIR(status->st_mode)) {
    return std::unexpected(DriveError::invalid_input("export:destination_is_directory"));
  }
  if (S_ISLNK(status->st_mode)) {
    return std::unexpected(DriveError::invalid_input("export:destination_is_symlink"));
  }
  return {};
}

}  // namespace tamblorix::core::paths
