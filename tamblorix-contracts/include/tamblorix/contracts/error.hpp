#pragma once

// DriveError: the closed catalogue of user-facing error kinds that the drive core returns and the
// shell turns into the error report shown by the user interface.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace tamblorix::contracts::error {

enum class Severity : std::uint8_t { kInfo, kWarning, kError, kCritical };

// "info", "warning", "error", "critical": the texts of the audit log's severity column too.
[[nodiscard]] std::string_view as_str(Severity severity);
[[nodiscard]] std::expected<Severity, std::string> severity_from_str(std::string_view text);

enum class ErrorKind : std::uint8_t {
  kDriveLocked,
  kInvalidPassphrase,
  kDriveCorrupt,
  kProviderUnavailable,
  kProviderAuthenticationFailed,
  kProviderQuotaExceeded,
  kObjectNotFound,
  kObjectIntegrityFailed,
  kManifestInvalid,
  kTransferInterrupted,
  kTransferCancelled,
  kConflictDetected,
  kDeviceRevoked,
  kShareExpired,
  kShareInvalid,
  kPermissionDenied,
  kStorageFull,
  kCacheFull,
  kBackupIntegrityFailed,
  kRestoreFailed,
  kKeyRotationIncomplete,
  kNetworkDenied,
  kUnsupportedFileOperation,
  kInvalidInput,
  kInternal,
  // The system keyring (the Secret Service) cannot be reached: provider settings can be neither
  // stored nor read until it runs. Its own kind, so that it never reads as wrong credentials.
  kKeyringUnavailable,
};
inline constexpr std::size_t kErrorKindCount = 26;

// The report record; the shell serialises it with the keys "code", "message", "detail",
// "severity", "retryable", "recommendedAction", "correlationId" in this order.
struct ErrorReport {
  std::string code;
  std::string message;
  std::string detail;
  Severity severity = Severity::kError;
  bool retryable = false;
  std::string recommended_action;
  std::string correlation_id;
};

class DriveError {
 public:
  // The detail is kept only by the thirteen kinds that carry one; for the others it is dropped,
  // so an error can never show a detail that its kind does not have.
  explicit DriveError(ErrorKind kind, std::string detail = {});

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  [[nodiscard]] std::string_view code() const;
  // The Display text: the kind's message alone, never the detail.
  [[nodiscard]] std::string_view message() const;
  [[nodiscard]] std::string_view hint() const;
  [[nodiscard]] Severity severity() const;
  [[nodiscard]] bool retryable() const;
  [[nodiscard]] const std::string& detail() const { return detail_; }

  // A fresh report with every text copied; the error may be dropped afterwards.
  [[nodiscard]] ErrorReport report(std::string_view correlation_id) const;

  friend bool operator==(const DriveError&, const DriveError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const DriveError& e) {
    return os << e.message();
  }

  // Short constructors for the kinds the core raises most.
  static DriveError internal(std::string detail) { return DriveError(ErrorKind::kInternal, std::move(detail)); }
  static DriveError invalid_input(std::string detail) { return DriveError(ErrorKind::kInvalidInput, std::move(detail)); }
  static DriveError drive_corrupt(std::string detail) { return DriveError(ErrorKind::kDriveCorrupt, std::move(detail)); }

 private:
  ErrorKind kind_;
  std::string detail_;
};

// True for the kinds whose errors carry a detail text.
[[nodiscard]] bool carries_detail(ErrorKind kind);

template <class T>
using Result = std::expected<T, DriveError>;

}  // namespace tamblorix::contracts::error
