/*
 * Checks DriveError against a second, hand-written copy of the error catalogue, and the severity
 * texts in both directions. Each row is turned into an error with the same sample detail, then
 * into a report, and the report is compared field by field with the row. This catches a kind whose
 * row in the implementation's table has moved, because the rows here name their kind while that
 * table relies on position alone. It also keeps the detail out of the streamed text.
 */
#include "tamblorix/contracts/error.hpp"

#include <gtest/gtest.h>

namespace tamblorix::contracts::error {
namespace {

// Unlike KindInfo in error.cpp, a row names its kind, so the order of the rows here has no effect
// on the result.
struct Row {
  ErrorKind kind;
  const char* code;
  const char* message;
  const char* hint;
  Severity severity;
  bool retryable;
  // True when the report must carry the detail given to the constructor, false when it must come
  // back empty.
  bool detail;
};

using enum ErrorKind;
using enum Severity;
// A deliberate change to a text, severity or flag has to be made both here and in error.cpp. The
// copy is not derived from that table, since a derived one would agree with any mistake in it.
const Row kCatalogue[] = {
    {kDriveLocked, "drive_locked", "the drive is locked", "Unlock the drive and try again.", kError, false, false},
    {kInvalidPassphrase, "invalid_passphrase", "the passphrase is incorrect", "Check the passphrase and try again.", kError, false, false},
    {kDriveCorrupt, "drive_corrupt", "the drive data failed an integrity check", "Restore from a backup or contact support channels.", kCritical, false, true},
    {kProviderUnavailable, "provider_unavailable", "the storage provider is unreachable", "Check the connection; sync will retry automatically.", kWarning, true, true},
    {kProviderAuthenticationFailed, "provider_authentication_failed", "the storage provider rejected the credentials", "Update the provider credentials in Providers.", kError, false, false},
    {kProviderQuotaExceeded, "provider_quota_exceeded", "the storage provider is out of space", "Free space at the provider or switch providers.", kError, false, false},
    {kObjectNotFound, "object_not_found", "a required object is missing from storage", "Run a verification pass from Settings.", kError, false, true},
    {kObjectIntegrityFailed, "object_integrity_failed", "an object failed integrity verification", "Do not trust this copy; re-sync from a healthy device.", kCritical, false, true},
    {kManifestInvalid, "manifest_invalid", "a file manifest is invalid", "Re-sync this file from a healthy device.", kError, false, true},
    {kTransferInterrupted, "transfer_interrupted", "a transfer was interrupted", "The transfer will resume automatically.", kWarning, true, false},
    {kTransferCancelled, "transfer_cancelled", "the transfer was cancelled", "Start the transfer again if needed.", kInfo, false, false},
    {kConflictDetected, "conflict_detected", "a sync conflict needs review", "Open Conflicts and choose how to resolve.", kInfo, false, false},
    {kDeviceRevoked, "device_revoked", "this device has been revoked", "Pair this device again from a trusted device.", kCritical, false, false},
    {kShareExpired, "share_expired", "the share has expired", "Ask the owner to share again.", kError, false, false},
    {kShareInvalid, "share_invalid", "the share is invalid or was tampered with", "Ask the owner to send a fresh invitation.", kError, false, true},
    {kPermissionDenied, "permission_denied", "permission denied", "Ask the owner for the required permission.", kError, false, false},
    {kStorageFull, "storage_full", "local storage is full", "Free disk space and try again.", kError, false, false},
    {kCacheFull, "cache_full", "the local cache is full", "Raise the cache limit or remove offline copies.", kWarning, false, false},
    {kBackupIntegrityFailed, "backup_integrity_failed", "the backup archive failed integrity verification", "Use a different backup file.", kCritical, false, true},
    {kRestoreFailed, "restore_failed", "restore failed; the active drive was not modified", "The active drive is unchanged; check the archive and retry.", kError, false, true},
    {kKeyRotationIncomplete, "key_rotation_incomplete", "a key rotation did not complete", "Reconnect all devices so rotation can finish.", kError, false, false},
    {kNetworkDenied, "network_denied", "network access is unavailable or denied", "Check the network connection.", kWarning, true, true},
    {kUnsupportedFileOperation, "unsupported_file_operation", "this operation is not supported here", "This operation cannot be applied here.", kError, false, true},
    {kInvalidInput, "invalid_input", "invalid input", "Correct the highlighted input and retry.", kError, false, true},
    {kInternal, "internal", "internal error", "Try again; if it persists, export diagnostics from Settings.", kError, true, true},
    {kKeyringUnavailable, "keyring_unavailable", "the system keyring is unavailable", "Start a keyring service such as GNOME Keyring, then try again.", kError, true, true},
};

// Failures stream row.code where the compared values alone, such as two booleans, would not tell
// which kind is wrong.
TEST(Error, EveryKindReportsItsCatalogueRow) {
  // Fails when a kind is added without a row here; the loop by itself would simply not visit the
  // new kind.
  ASSERT_EQ(std::size(kCatalogue), kErrorKindCount);
  for (const Row& row : kCatalogue) {
    // Every kind gets the same non-empty detail, so an empty one in the report can only come from
    // the filtering by kind and not from missing input.
    const DriveError error(row.kind, "area:reason");
    const ErrorReport report = error.report("corr-1");
    EXPECT_EQ(report.code, row.code);
    EXPECT_EQ(report.message, row.message);
    EXPECT_EQ(report.recommended_action, row.hint);
    EXPECT_EQ(report.severity, row.severity) << row.code;
    EXPECT_EQ(report.retryable, row.retryable) << row.code;
    // For kDriveLocked the flag is false and "" is expected; for kDriveCorrupt it is true and
    // "area:reason" must come through unchanged.
    EXPECT_EQ(report.detail, row.detail ? "area:reason" : "") << row.code;
    EXPECT_EQ(report.correlation_id, "corr-1");
    // Display never shows the detail.
    std::ostringstream display;
    // Streaming must give the message alone even for kinds that keep their detail, so code that
    // needs the detail has to take it from the report.
    display << error;
    EXPECT_EQ(display.str(), row.message);
  }
}

// Covers all four texts of the severity table, one for each severity listed in the loop.
TEST(Error, SeverityTextsRoundTrip) {
  // Comparing a std::expected with a plain value is true only if it holds a value equal to it, so
  // a failed parse fails here without a separate check.
  for (auto s : {kInfo, kWarning, kError, kCritical}) EXPECT_EQ(severity_from_str(as_str(s)), s);
  // The round trip alone would still pass if two texts were swapped in the table, because both
  // directions share it; a literal text pins one end.
  EXPECT_EQ(as_str(kCritical), "critical");
  // Differs from a known text by its capital letter only, which shows that the match is
  // case-sensitive and that the message keeps the input's spelling.
  EXPECT_EQ(severity_from_str("Error").error(), "unknown Severity: Error");
}

}  // namespace
}  // namespace tamblorix::contracts::error
