#pragma once

// A real drive for the backup tests and the golden-archive generator: its catalogue file, its
// object store and its unlocked session in a folder of the caller's, made at the floor
// key-derivation parameters, and a way to fill it with a row in every dumped table.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/store.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::testing {

using format::DriveId;

inline constexpr crypto::kdf::KdfParams kFloorParams{.m_cost_kib = 8192, .t_cost = 1, .p_cost = 1};

struct OpenDrive {
  core::db::Db db;
  core::store::ObjectStore store;
  core::lifecycle::DriveSession session;
};

// Creates drive `id` in `folder` ("drive.sqlite3" and "objects"), then unlocks it.
[[nodiscard]] format::Result<OpenDrive> create_drive(const std::filesystem::path& folder,
                                                     const DriveId& id,
                                                     std::string_view passphrase);

// Adds, through the drive core where it can: a folder "Documents" holding an imported file, an
// imported file under the root, a trashed folder, a device, a share of "Documents" with one
// share event, a sealed setting and a plain one (the plain one is never archived). `scratch`
// receives the plain files to import.
[[nodiscard]] format::Result<void> populate(OpenDrive& drive, const std::filesystem::path& scratch);

}  // namespace tamblorix::backup::testing
