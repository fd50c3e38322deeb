/*
 * Checks how an operating system failure becomes a DriveError whose detail is the caller's area, a
 * colon and a short kind, and how that kind relates to the long errno name. The area passes
 * through unchanged, while the kind comes from an errno, an IoKind or a SysError, depending on the
 * argument given.
 */
#include "tamblorix/core/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tamblorix::core {
namespace {

using contracts::error::DriveError;
using contracts::error::ErrorKind;

TEST(IoError, NamesTheAreaAndTheKindOfFailure) {
  // EACCES and EPERM share one kind, and numbers without a kind of their own, such as ENOSPC and
  // ENOTDIR, fall back to io.
  const struct {
    int errnum;
    const char* detail;
  } cases[] = {
      {ENOENT, "paths:read_drives:not_found"},
      {EACCES, "paths:read_drives:permission_denied"},
      {EPERM, "paths:read_drives:permission_denied"},
      {EEXIST, "paths:read_drives:already_exists"},
      {EINVAL, "paths:read_drives:invalid_input"},
      {EINTR, "paths:read_drives:interrupted"},
      {ENOMEM, "paths:read_drives:out_of_memory"},
      {EIO, "paths:read_drives:io"},
      {ENOSPC, "paths:read_drives:io"},
      {ENOTDIR, "paths:read_drives:io"},
  };
  for (const auto& c : cases) {
    const DriveError error = io_error("paths:read_drives", c.errnum);
    EXPECT_EQ(error.kind(), ErrorKind::kInternal);
    EXPECT_EQ(error.detail(), c.detail);
  }
  EXPECT_EQ(io_error("store:put", IoKind::kWriteZero).detail(), "store:put:write_zero");
  EXPECT_EQ(io_error("x", IoKind::kUnexpectedEof).detail(), "x:unexpected_eof");
  EXPECT_EQ(io_error("x", IoKind::kInvalidData).detail(), "x:invalid_data");
}

TEST(IoError, TakesTheKindOfAPosixFailure) {
  using base::posix::SysError;
  // An errno inside a SysError maps as the bare number does, while a named cause has its own
  // mapping: kNotRegularFile becomes invalid_data.
  const struct {
    SysError error;
    const char* detail;
  } cases[] = {
      {SysError::from_errno(ENOENT), "store:put:not_found"},
      {SysError::from_errno(ENOSPC), "store:put:io"},
      {SysError::of(SysError::Cause::kWriteZero), "store:put:write_zero"},
      {SysError::of(SysError::Cause::kNotRegularFile), "store:put:invalid_data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io_error("store:put", c.error).detail(), c.detail);
  }
}

// The short kind and the long name of a number come from one row, so they never disagree.
TEST(IoError, GivesTheLongNameOfANumberBesideItsKind) {
  // The name can be finer than the kind: ENOSPC is io but StorageFull. Even 0 yields a pair, the
  // same one as EIO.
  const struct {
    int errnum;
    const char* kind;
    const char* name;
  } cases[] = {
      {ENOENT, "not_found", "NotFound"},
      {EACCES, "permission_denied", "PermissionDenied"},
      {EINVAL, "invalid_input", "InvalidInput"},
      {ENOSPC, "io", "StorageFull"},
      {EOPNOTSUPP, "io", "Unsupported"},
      {EIO, "io", "Uncategorized"},
      {0, "io", "Uncategorized"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(as_str(io_kind(c.errnum)), c.kind) << c.errnum;
    EXPECT_EQ(errno_name(c.errnum), c.name) << c.errnum;
  }
}

}  // namespace
}  // namespace tamblorix::core
