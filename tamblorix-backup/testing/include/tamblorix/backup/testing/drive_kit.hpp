#pragma once

// Real drives for the backup tests and the golden-archive generator: a way to fill a drive with
// rows in every dumped table, and a drive of a chosen id (the core's UnlockedDrive draws one) in
// a folder of the caller's, made at the quick key-derivation costs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/base/fs.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/store.hpp"

namespace tamblorix::backup::testing {

using format::DriveId;

struct OpenDrive {
  core::db::Db db;
  core::store::ObjectStore store;
  core::lifecycle::DriveSession session;
};

// Creates drive `id` in `folder` ("drive.sqlite3" and "objects") under `passphrase`, then
// unlocks it. Its store writes through `fs`, which must outlive it.
[[nodiscard]] format::Result<OpenDrive> create_drive(const std::filesystem::path& folder,
                                                     const DriveId& id,
                                                     std::string_view passphrase,
                                                     base::fs::Fs& fs = base::fs::posix_fs());

// Adds, through the drive core where it can: a folder "Documents" holding an imported file, an
// imported file under the root, a trashed folder, a device, a share of "Documents" with one
// share event, a sealed setting and a plain one (the plain one is never archived). `scratch`
// receives the plain files to import.
[[nodiscard]] format::Result<void> populate(core::db::Db& db,
                                            const core::lifecycle::DriveSession& session,
                                            const core::store::ObjectStore& store,
                                            const std::filesystem::path& scratch);

}  // namespace tamblorix::backup::testing
