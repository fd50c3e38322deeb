/*
 * Checks how failed system calls become the errors a caller sees. An errno or an own failure first
 * turns into a kind name, then file_error or write_error turns the failure into a DriveError with
 * a context prefix. The first tests feed in made-up failures; the last two make the kernel refuse
 * real writes through File and write_header_file, so the whole path from write call to error is
 * covered.
 */
#include "tamblorix/backup/file_error.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tamblorix/backup/format.hpp"
#include "test_support.hpp"

namespace tamblorix::backup::format {
namespace {

using contracts::error::ErrorKind;

// Several numbers may share a name, as EPERM and EACCES do. Numbers without a kind of their own,
// and 0, must give Uncategorized rather than fail.
TEST(FileError, EveryErrorNumberHasItsKindName) {
  const struct {
    int errnum;
    std::string_view name;
  } table[] = {
      {EPERM, "PermissionDenied"},
      {EACCES, "PermissionDenied"},
      {ENOENT, "NotFound"},
      {EINTR, "Interrupted"},
      {E2BIG, "ArgumentListTooLong"},
      {EDEADLK, "Deadlock"},
      {ENOMEM, "OutOfMemory"},
      {EBUSY, "ResourceBusy"},
      {EEXIST, "AlreadyExists"},
      {EXDEV, "CrossesDevices"},
      {ENOTDIR, "NotADirectory"},
      {EISDIR, "IsADirectory"},
      {EINVAL, "InvalidInput"},
      {ETXTBSY, "ExecutableFileBusy"},
      {EFBIG, "FileTooLarge"},
      {ENOSPC, "StorageFull"},
      {ESPIPE, "NotSeekable"},
      {EROFS, "ReadOnlyFilesystem"},
      {EMLINK, "TooManyLinks"},
      {EPIPE, "BrokenPipe"},
      {EAGAIN, "WouldBlock"},
      {EINPROGRESS, "InProgress"},
      {EADDRINUSE, "AddrInUse"},
      {EADDRNOTAVAIL, "AddrNotAvailable"},
      {ENETDOWN, "NetworkDown"},
      {ENETUNREACH, "NetworkUnreachable"},
      {ECONNABORTED, "ConnectionAborted"},
      {ECONNRESET, "ConnectionReset"},
      {ENOTCONN, "NotConnected"},
      {ETIMEDOUT, "TimedOut"},
      {ECONNREFUSED, "ConnectionRefused"},
      {ELOOP, "FilesystemLoop"},
      {ENAMETOOLONG, "InvalidFilename"},
      {EHOSTUNREACH, "HostUnreachable"},
      {ENOTEMPTY, "DirectoryNotEmpty"},
      {EDQUOT, "QuotaExceeded"},
      {ESTALE, "StaleNetworkFileHandle"},
      {ENOSYS, "Unsupported"},
      {EOPNOTSUPP, "Unsupported"},
      {EIO, "Uncategorized"},
      {ENXIO, "Uncategorized"},
      {0, "Uncategorized"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(kind_name(IoFailure::from_errno(row.errnum)), row.name) << row.errnum;
  }
  // These two failures have no errno behind them: a write that took no bytes and an input that
  // ended early.
  EXPECT_EQ(kind_name(IoFailure::of(IoFailure::Own::kWriteZero)), "WriteZero");
  EXPECT_EQ(kind_name(IoFailure::of(IoFailure::Own::kUnexpectedEof)), "UnexpectedEof");
}

// Absence becomes invalid input with a fixed not_found ending, and a permission failure drops the
// context and has an empty detail. The other rows are internal errors, built as context, colon and
// kind name.
TEST(FileError, OpeningAndReadingFailuresCarryTheCallersContext) {
  const struct {
    IoFailure failure;
    ErrorKind kind;
    std::string_view detail;
  } cases[] = {
      {IoFailure::from_errno(ENOENT), ErrorKind::kInvalidInput, "backup:object_open:not_found"},
      {IoFailure::from_errno(EACCES), ErrorKind::kPermissionDenied, ""},
      {IoFailure::from_errno(EPERM), ErrorKind::kPermissionDenied, ""},
      {IoFailure::from_errno(EISDIR), ErrorKind::kInternal, "backup:object_open:IsADirectory"},
      {IoFailure::from_errno(EIO), ErrorKind::kInternal, "backup:object_open:Uncategorized"},
      {IoFailure::from_errno(EINVAL), ErrorKind::kInternal, "backup:object_open:InvalidInput"},
  };
  for (const auto& c : cases) {
    const auto error = file_error("backup:object_open", c.failure);
    EXPECT_EQ(error.kind(), c.kind) << c.detail;
    EXPECT_EQ(error.detail(), c.detail);
  }
}

TEST(FileError, AFullVolumeIsStorageFullAndOtherWriteFailuresNameTheirKind) {
  EXPECT_EQ(write_error(IoFailure::from_errno(ENOSPC)), DriveError(ErrorKind::kStorageFull));
  // A used-up quota is kept apart from a full volume: ENOSPC alone gives kStorageFull here.
  EXPECT_EQ(write_error(IoFailure::from_errno(EDQUOT)),
            DriveError::internal("backup:write:QuotaExceeded"));
  EXPECT_EQ(write_error(IoFailure::of(IoFailure::Own::kWriteZero)),
            DriveError::internal("backup:write:WriteZero"));
  // Permission and absence mean nothing special to a write.
  EXPECT_EQ(write_error(IoFailure::from_errno(EACCES)),
            DriveError::internal("backup:write:PermissionDenied"));
}

// The compact JSON is 10 bytes longer than the padding, so 200 gives a 210-byte record.
nlohmann::ordered_json record_of(std::size_t bytes) {
  return nlohmann::ordered_json{{"pad", std::string(bytes, 'x')}};
}

TEST(FileError, AWriteToAFullDeviceIsStorageFull) {
  // On Linux this device opens normally and answers writes with ENOSPC, so creation must succeed
  // and the write must fail.
  auto device = File::create("/dev/full");
  ASSERT_TRUE(device) << kind_name(device.error());
  auto written = write_header_file(*device, kArchiveMagic, record_of(64));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), DriveError(ErrorKind::kStorageFull));
}

// The file-size limit of a child process makes the kernel refuse the write past it with EFBIG
// (the SIGXFSZ that comes with it is ignored there).
TEST(FileError, AWritePastTheFileSizeLimitIsFileTooLarge) {
  testing::TempDir dir;
  const auto path = dir / "limited";
  // The limit is set in a child because it could not be raised again without privilege and would
  // bind the later tests in this process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ ends the process, and the child could then not report through
    // its exit status.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    // _exit leaves without running destructors or exit handlers, so the child does not touch the
    // parent's directory or test state. Status 2 means the limit was not set, 3 that the file was
    // not created, 1 a wrong result.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    auto file = File::create(path);
    if (!file) ::_exit(3);
    // Magic, length and record come to 11 + 4 + 210 = 225 bytes, well past the limit of 100.
    auto written = write_header_file(*file, kArchiveMagic, record_of(200));
    ::_exit(!written && written.error() == DriveError::internal("backup:write:FileTooLarge") ? 0
                                                                                             : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(std::filesystem::file_size(path), 100u);  // written up to the limit, then refused
}

}  // namespace
}  // namespace tamblorix::backup::format
