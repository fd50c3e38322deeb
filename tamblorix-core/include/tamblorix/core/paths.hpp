#pragma once

// Where each drive's files lie under the application's data root:
//   <root>/drives/<drive id>/drive.sqlite3   the catalogue (SQLite adds its WAL files beside it)
//   <root>/drives/<drive id>/objects/        the local object store
// Drive folders are named by the id's 36-character lowercase hyphenated text.

#include <filesystem>
#include <string_view>
#include <vector>

#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"

namespace tamblorix::core::paths {

template <class T>
using Result = contracts::error::Result<T>;

// An immutable value; usable from any thread.
class DrivePaths {
 public:
  explicit DrivePaths(std::filesystem::path data_root) : data_root_(std::move(data_root)) {}

  [[nodiscard]] const std::filesystem::path& data_root() const { return data_root_; }

  // Pure path arithmetic; no file is touched.
  [[nodiscard]] std::filesystem::path drive_dir(const contracts::ids::DriveId& id) const;
  [[nodiscard]] std::filesystem::path drive_db(const contracts::ids::DriveId& id) const;
  [[nodiscard]] std::filesystem::path objects_dir(const contracts::ids::DriveId& id) const;

  // Creates objects_dir and every missing ancestor (0700: the user's alone); existing folders
  // are fine. Fails with "internal"/"paths:create_dirs:<kind>".
  [[nodiscard]] Result<void> ensure_drive_dirs(const contracts::ids::DriveId& id) const;

  // The drives on disk: folders under "drives" named by an id (any standard UUID form) that
  // hold a catalogue, sorted by id text. No "drives" folder gives an empty list; a folder that
  // cannot be listed fails with "internal"/"paths:read_drives:<kind>".
  [[nodiscard]] Result<std::vector<contracts::ids::DriveId>> discover_drives() const;

 private:
  std::filesystem::path data_root_;
};

// The pre-check of an export destination: refuses an empty path
// ("export:empty_destination"), an existing directory ("export:destination_is_directory") and
// a symbolic link, dangling or not ("export:destination_is_symlink"), all "invalid_input".
// Anything else passes, also a path that cannot be examined. The check is advisory: the export
// must still open its file with O_NOFOLLOW, since the path can change after this look.
[[nodiscard]] Result<void> check_destination(std::string_view destination);

}  // namespace tamblorix::core::paths
