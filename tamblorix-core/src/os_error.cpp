#include "tamblorix/core/os_error.hpp"

#include <array>
#include <cerrno>
#include <string>

namespace tamblorix::core {
namespace {

constexpr std::array<std::string_view, 10> kKindTexts = {
    "not_found",  "permission_denied", "already_exists", "invalid_input", "invalid_data",
    "write_zero", "interrupted",       "unexpected_eof", "out_of_memory", "io",
};
static_assert(kKindTexts.size() == static_cast<std::size_t>(IoKind::kOther) + 1);

}  // namespace

IoKind io_kind(int errnum) {
  switch (errnum) {
    case ENOENT:
      return IoKind::kNotFound;
    case EPERM:
    case EACCES:
      return IoKind::kPermissionDenied;
    case EEXIST:
      return IoKind::kAlreadyExists;
    case EINVAL:
      return IoKind::kInvalidInput;
    case EINTR:
      return IoKind::kInterrupted;
    case ENOMEM:
      return IoKind::kOutOfMemory;
    default:
      return IoKind::kOther;
  }
}

IoKind io_kind(const base::posix::SysError& error) {
  switch (error.cause()) {
    case base::posix::SysError::Cause::kErrno:
      return io_kind(error.errnum());
    case base::posix::SysError::Cause::kWriteZero:
      return IoKind::kWriteZero;
    case base::posix::SysError::Cause::kNotRegularFile:
      return IoKind::kInvalidData;
  }
  return IoKind::kOther;
}

std::string_view as_str(IoKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }

contracts::error::DriveError io_error(std::string_view area, IoKind kind) {
  std::string detail(area);
  detail.append(":").append(as_str(kind));
  return contracts::error::DriveError::internal(std::move(detail));
}

contracts::error::DriveError io_error(std::string_view area, int errnum) {
  return io_error(area, io_kind(errnum));
}

contracts::error::DriveError io_error(std::string_view area, const base::posix::SysError& error) {
  return io_error(area, io_kind(error));
}

}  // namespace tamblorix::core
