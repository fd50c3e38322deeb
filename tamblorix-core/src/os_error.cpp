/*
 * Maps system errors to a coarse IoKind and builds DriveErrors whose detail is an area, a colon
 * and the kind's text. One table gives both the kind and the finer name of an errno, and a number
 * outside it falls back to fixed defaults. The io_error overloads narrow step by step: a SysError
 * or an errno first becomes a kind, and the overload that takes a kind builds the message.
 */
#include "tamblorix/core/os_error.hpp"

#include <array>
#include <cerrno>
#include <string>

namespace tamblorix::core {
namespace {

// Indexed by the numeric value of IoKind, so the texts must stand in the order of the enumerators.
constexpr std::array<std::string_view, 10> kKindTexts = {
    "not_found",  "permission_denied", "already_exists", "invalid_input", "invalid_data",
    "write_zero", "interrupted",       "unexpected_eof", "out_of_memory", "io",
};
// Needs kOther to be the last enumerator: with ten texts its value must be 9. This checks the
// length only; two swapped texts would still compile.
static_assert(kKindTexts.size() == static_cast<std::size_t>(IoKind::kOther) + 1);

// Each error number with its kind and its long name. A number that is not here is kOther and
// "Uncategorized".
struct ErrnoEntry {
  int errnum;
  IoKind kind;
  // Finer than the kind: EISDIR and ENOSPC are both kOther, yet keep the names "IsADirectory" and
  // "StorageFull".
  std::string_view name;
};

// Some errno names share a number on Linux, such as EAGAIN with EWOULDBLOCK and EOPNOTSUPP with
// ENOTSUP, so one entry serves both.
constexpr ErrnoEntry kErrnos[] = {
    {EPERM, IoKind::kPermissionDenied, "PermissionDenied"},
    {EACCES, IoKind::kPermissionDenied, "PermissionDenied"},
    {ENOENT, IoKind::kNotFound, "NotFound"},
    {EINTR, IoKind::kInterrupted, "Interrupted"},
    {E2BIG, IoKind::kOther, "ArgumentListTooLong"},
    {EDEADLK, IoKind::kOther, "Deadlock"},
    {ENOMEM, IoKind::kOutOfMemory, "OutOfMemory"},
    {EBUSY, IoKind::kOther, "ResourceBusy"},
    {EEXIST, IoKind::kAlreadyExists, "AlreadyExists"},
    {EXDEV, IoKind::kOther, "CrossesDevices"},
    {ENOTDIR, IoKind::kOther, "NotADirectory"},
    {EISDIR, IoKind::kOther, "IsADirectory"},
    {EINVAL, IoKind::kInvalidInput, "InvalidInput"},
    {ETXTBSY, IoKind::kOther, "ExecutableFileBusy"},
    {EFBIG, IoKind::kOther, "FileTooLarge"},
    {ENOSPC, IoKind::kOther, "StorageFull"},
    {ESPIPE, IoKind::kOther, "NotSeekable"},
    {EROFS, IoKind::kOther, "ReadOnlyFilesystem"},
    {EMLINK, IoKind::kOther, "TooManyLinks"},
    {EPIPE, IoKind::kOther, "BrokenPipe"},
    {EAGAIN, IoKind::kOther, "WouldBlock"},
    {EINPROGRESS, IoKind::kOther, "InProgress"},
    {EADDRINUSE, IoKind::kOther, "AddrInUse"},
    {EADDRNOTAVAIL, IoKind::kOther, "AddrNotAvailable"},
    {ENETDOWN, IoKind::kOther, "NetworkDown"},
    {ENETUNREACH, IoKind::kOther, "NetworkUnreachable"},
    {ECONNABORTED, IoKind::kOther, "ConnectionAborted"},
    {ECONNRESET, IoKind::kOther, "ConnectionReset"},
    {ENOTCONN, IoKind::kOther, "NotConnected"},
    {ETIMEDOUT, IoKind::kOther, "TimedOut"},
    {ECONNREFUSED, IoKind::kOther, "ConnectionRefused"},
    {ELOOP, IoKind::kOther, "FilesystemLoop"},
    {ENAMETOOLONG, IoKind::kOther, "InvalidFilename"},
    {EHOSTUNREACH, IoKind::kOther, "HostUnreachable"},
    {ENOTEMPTY, IoKind::kOther, "DirectoryNotEmpty"},
    {EDQUOT, IoKind::kOther, "QuotaExceeded"},
    {ESTALE, IoKind::kOther, "StaleNetworkFileHandle"},
    {ENOSYS, IoKind::kOther, "Unsupported"},
    {EOPNOTSUPP, IoKind::kOther, "Unsupported"},
};

// A linear scan in which the first match wins. The pointer refers to the constant table and stays
// valid for the whole run.
const ErrnoEntry* find(int errnum) {
  for (const auto& entry : kErrnos) {
    if (entry.errnum == errnum) return &entry;
  }
  return nullptr;
}

}  // namespace

IoKind io_kind(int errnum) {
  const ErrnoEntry* entry = find(errnum);
  return entry != nullptr ? entry->kind : IoKind::kOther;
}

// The view points at a string literal, so callers may keep it.
std::string_view errno_name(int errnum) {
  const ErrnoEntry* entry = find(errnum);
  return entry != nullptr ? entry->name : "Uncategorized";
}

// The cause decides first, and errnum is read only for kErrno. The other causes do not come from
// an error number and have a fixed kind.
IoKind io_kind(const base::posix::SysError& error) {
  switch (error.cause()) {
    case base::posix::SysError::Cause::kErrno:
      return io_kind(error.errnum());
    case base::posix::SysError::Cause::kWriteZero:
      return IoKind::kWriteZero;
    case base::posix::SysError::Cause::kNotRegularFile:
      return IoKind::kInvalidData;
  }
  // Reached only for a value outside the cases above. With no default label, a compiler can warn
  // when a new cause is added but not handled.
  return IoKind::kOther;
}

// The index is not checked, so the kind must be one of the declared enumerators.
std::string_view as_str(IoKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

// The area "paths:create_dirs" with EACCES, by way of the errno overload, gives
// "paths:create_dirs:permission_denied".
contracts::error::DriveError io_error(std::string_view area, IoKind kind) {
  std::string detail(area);
  detail.append(":").append(as_str(kind));
  return contracts::error::DriveError::internal(std::move(detail));
}

// Only the kind reaches the detail: EISDIR ends in ":io". Where the exact cause matters,
// errno_name has to be called on the number itself.
contracts::error::DriveError io_error(std::string_view area, int errnum) {
  return io_error(area, io_kind(errnum));
}

contracts::error::DriveError io_error(std::string_view area, const base::posix::SysError& error) {
  return io_error(area, io_kind(error));
}

}  // namespace tamblorix::core
