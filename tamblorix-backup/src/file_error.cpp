#include "tamblorix/backup/file_error.hpp"

#include <cerrno>
#include <string>

namespace tamblorix::backup::format {
namespace {

using contracts::error::ErrorKind;

std::string_view errno_kind_name(int errnum) {
  switch (errnum) {
    case EPERM:
    case EACCES:
      return "PermissionDenied";
    case ENOENT:
      return "NotFound";
    case EINTR:
      return "Interrupted";
    case E2BIG:
      return "ArgumentListTooLong";
    case EDEADLK:
      return "Deadlock";
    case ENOMEM:
      return "OutOfMemory";
    case EBUSY:
      return "ResourceBusy";
    case EEXIST:
      return "AlreadyExists";
    case EXDEV:
      return "CrossesDevices";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case EINVAL:
      return "InvalidInput";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EFBIG:
      return "FileTooLarge";
    case ENOSPC:
      return "StorageFull";
    case ESPIPE:
      return "NotSeekable";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EMLINK:
      return "TooManyLinks";
    case EPIPE:
      return "BrokenPipe";
    case EAGAIN:
      return "WouldBlock";
    case EINPROGRESS:
      return "InProgress";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case ENETDOWN:
      return "NetworkDown";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ECONNRESET:
      return "ConnectionReset";
    case ENOTCONN:
      return "NotConnected";
    case ETIMEDOUT:
      return "TimedOut";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EDQUOT:
      return "QuotaExceeded";
    case ESTALE:
      return "StaleNetworkFileHandle";
    case ENOSYS:
    case EOPNOTSUPP:
      return "Unsupported";
    default:
      return "Uncategorized";
  }
}

}  // namespace

std::string_view kind_name(const IoFailure& failure) {
  switch (failure.own) {
    case IoFailure::Own::kWriteZero:
      return "WriteZero";
    case IoFailure::Own::kUnexpectedEof:
      return "UnexpectedEof";
    case IoFailure::Own::kNone:
      break;
  }
  return errno_kind_name(failure.errnum);
}

DriveError file_error(std::string_view context, const IoFailure& failure) {
  if (failure.is(ENOENT)) return DriveError::invalid_input(std::string(context) + ":not_found");
  if (failure.is(EACCES) || failure.is(EPERM)) return DriveError(ErrorKind::kPermissionDenied);
  return DriveError::internal(std::string(context) + ":" + std::string(kind_name(failure)));
}

DriveError write_error(const IoFailure& failure) {
  if (failure.is(ENOSPC)) return DriveError(ErrorKind::kStorageFull);
  return DriveError::internal("backup:write:" + std::string(kind_name(failure)));
}

}  // namespace tamblorix::backup::format
