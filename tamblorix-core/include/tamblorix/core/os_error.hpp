#pragma once

// Conversion of operating-system failures into DriveError values. The detail is "<area>:<kind>",
// for example "paths:read_drives:permission_denied". One table classifies every error number:
// the short kinds here and the long names the backup reports ("StorageFull") both come from it.

#include <string_view>

#include "tamblorix/base/posix.hpp"
#include "tamblorix/contracts/error.hpp"

namespace tamblorix::core {

// The kind of an operating-system failure. Most come from an errno value; kWriteZero,
// kUnexpectedEof and kInvalidData describe failures that carry no errno of their own.
enum class IoKind {
  kNotFound,
  kPermissionDenied,
  kAlreadyExists,
  kInvalidInput,
  kInvalidData,
  kWriteZero,
  kInterrupted,
  kUnexpectedEof,
  kOutOfMemory,
  kOther,
};

// ENOENT, EPERM/EACCES, EEXIST, EINVAL, EINTR and ENOMEM have kinds of their own; every other
// number, ENOSPC included, is kOther. Callers that must tell a full disk apart ask the error first.
[[nodiscard]] IoKind io_kind(int errnum);

// The long name of an error number: "NotFound", "PermissionDenied", "StorageFull", ...,
// "Uncategorized" for a number the table does not list.
[[nodiscard]] std::string_view errno_name(int errnum);

// The kind of a failure of the POSIX wrapper: that of its errno, or kWriteZero and kInvalidData
// (something other than a regular file) for the failures that carry none.
[[nodiscard]] IoKind io_kind(const base::posix::SysError& error);

// "not_found", "permission_denied", ..., "io" for kOther.
[[nodiscard]] std::string_view as_str(IoKind kind);

// "internal" with the detail "<area>:<kind text>".
[[nodiscard]] contracts::error::DriveError io_error(std::string_view area, IoKind kind);
[[nodiscard]] contracts::error::DriveError io_error(std::string_view area, int errnum);
[[nodiscard]] contracts::error::DriveError io_error(std::string_view area,
                                                    const base::posix::SysError& error);

}  // namespace tamblorix::core
