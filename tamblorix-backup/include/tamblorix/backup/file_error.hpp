#pragma once

// How the backup component reports failed file operations. Its details name the kind of an
// operating-system failure in CamelCase ("backup:write:StorageFull" is never seen: a full volume
// is storage_full): the long names of the drive core's errno table (core::errno_name), whose
// short snake_case kinds the core's own details use.

#include <string_view>

#include "tamblorix/backup/io.hpp"
#include "tamblorix/contracts/error.hpp"

namespace tamblorix::backup::format {

using contracts::error::DriveError;

// The kind name of a failure: core::errno_name of its error number ("NotFound",
// "PermissionDenied", ..., "Uncategorized" for a number the table does not list), or
// "WriteZero", "UnexpectedEof" and "InvalidInput" for the failures without a number.
[[nodiscard]] std::string_view kind_name(const IoFailure& failure);

// Opening a file, querying its status or reading it under `context` ("backup:open"): not found
// is invalid_input "<context>:not_found", permission denied is permission_denied without a
// detail, anything else internal "<context>:<kind name>".
[[nodiscard]] DriveError file_error(std::string_view context, const IoFailure& failure);

// A failed write, flush, synchronisation or rename: a full volume (ENOSPC) is storage_full
// without a detail, anything else internal "backup:write:<kind name>".
[[nodiscard]] DriveError write_error(const IoFailure& failure);

}  // namespace tamblorix::backup::format
