/*
 * Turns an IoFailure into a DriveError: a few errno values get a kind of their own, and the rest
 * become internal errors whose text ends in the name from kind_name.
 */
#include "tamblorix/backup/file_error.hpp"

#include <cerrno>
#include <string>

#include "tamblorix/core/os_error.hpp"

namespace tamblorix::backup::format {

using contracts::error::ErrorKind;

// The two causes listed first carry no errno, so errnum is consulted only for kNone.
std::string_view kind_name(const IoFailure& failure) {
  switch (failure.own) {
    case IoFailure::Own::kWriteZero:
      return "WriteZero";
    case IoFailure::Own::kUnexpectedEof:
      return "UnexpectedEof";
    case IoFailure::Own::kNone:
      break;
  }
  return core::errno_name(failure.errnum);
}

DriveError file_error(std::string_view context, const IoFailure& failure) {
  // With context "backup:open" this gives "backup:open:not_found".
  if (failure.is(ENOENT)) return DriveError::invalid_input(std::string(context) + ":not_found");
  if (failure.is(EACCES) || failure.is(EPERM)) return DriveError(ErrorKind::kPermissionDenied);
  return DriveError::internal(std::string(context) + ":" + std::string(kind_name(failure)));
}

DriveError write_error(const IoFailure& failure) {
  if (failure.is(ENOSPC)) return DriveError(ErrorKind::kStorageFull);
  return DriveError::internal("backup:write:" + std::string(kind_name(failure)));
}

}  // namespace tamblorix::backup::format
