#pragma once

// Where each drive's files lie under the application's data root:
//   <root>/drives/<drive id>/drive.sqlite3   the catalogue (SQLite adds its WAL files beside it)
//   <root>/drives/<drive id>/objects/        the local object store
// Drive folders are named by the id's 36-character lowercase hyphenated text.

#include <filesystem>
#include <optional>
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

// The catalogue file and the object store folder of the drive folder `drive_dir`, wherever it
// lies (a drive may be built aside before it takes its place under "drives"). Pure path
// arithmetic.
[[nodiscard]] std::filesystem::path catalogue_in(const std::filesystem::path& drive_dir);
[[nodiscard]] std::filesystem::path objects_in(const std::filesystem::path& drive_dir);
// Whether a file of a drive folder is the catalogue or one SQLite keeps beside it (its log).
[[nodiscard]] bool is_catalogue_file(std::string_view name);

// The data root that holds `objects_dir` when that folder lies where DrivePaths puts a drive's
// objects ("<root>/drives/<id>/objects"); empty otherwise.
[[nodiscard]] std::optional<std::filesystem::path> data_root_of(
    const std::filesystem::path& objects_dir);

// Refuses ("invalid_input"/"export:destination_in_data_folder") a destination inside `folder`,
// however it is reached (links among its existing folders resolved): writing there could
// overwrite a catalogue or the only copy of an object. A path that cannot be resolved at all
// passes; the export's own open fails on it.
[[nodiscard]] Result<void> check_outside(std::string_view destination,
                                         const std::filesystem::path& folder);

// The pre-check of an export destination: refuses an empty path
// ("export:empty_destination"), an existing directory ("export:destination_is_directory") and
// a symbolic link, dangling or not ("export:destination_is_symlink"), all "invalid_input".
// Anything else passes, also a path that cannot be examined. The check is advisory: the export
// must still open its file with O_NOFOLLOW, since the path can change after this look.
[[nodiscard]] Result<void> check_destination(std::string_view destination);

}  // namespace tamblorix::core::paths
