#pragma once

// Conversion of operating-system failures into DriveError values. The detail is "<area>:<kind>",
// for example "paths:read_drives:permission_denied".

#include <string_view>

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
// number, ENOSPC included, is kOther. Callers that must tell a full disk apart test errno first.
[[nodiscard]] IoKind io_kind(int errnum);

// "not_found", "permission_denied", ..., "io" for kOther.
[[nodiscard]] std::string_view as_str(IoKind kind);

// "internal" with the detail "<area>:<kind text>".
[[nodiscard]] contracts::error::DriveError io_error(std::string_view area, IoKind kind);
[[nodiscard]] contracts::error::DriveError io_error(std::string_view area, int errnum);

}  // namespace tamblorix::core
