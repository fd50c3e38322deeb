/*
 * Keeps the fixed texts and properties of the error kinds in one constexpr table and answers the
 * accessors of DriveError from it. A kind's numeric value is its row number, so an error holds its
 * kind and a detail, and each accessor looks the row up again through info. The constructor
 * decides whether the detail survives; report later gathers the row, the detail and a correlation
 * id into one ErrorReport. Severities have a small text table of their own, read in both
 * directions.
 */
#include "tamblorix/contracts/error.hpp"

#include <array>

namespace tamblorix::contracts::error {
namespace {

// The views point at string literals, so code(), message() and hint() return them without
// allocating, and they stay valid after the DriveError is gone.
struct KindInfo {
  std::string_view code;
  std::string_view message;
  std::string_view hint;
  Severity severity;
  bool retryable;
  // Whether an error of this kind may keep its detail; false makes the constructor discard it.
  bool detail;
};

using enum Severity;
// Rows stand in the order of ErrorKind's enumerators, because info indexes by the enumerator's
// value and a row does not name its kind. Two swapped rows would still compile, but each kind
// would then report the other's texts, severity and flags.
constexpr std::array<KindInfo, kErrorKindCount> kKinds = {{
    {"drive_locked", "the drive is locked", "Unlock the drive and try again.", kError, false, false},
    {"invalid_passphrase", "the passphrase is incorrect", "Check the passphrase and try again.", kError, false, false},
    {"drive_corrupt", "the drive data failed an integrity check", "Restore from a backup or contact support channels.", kCritical, false, true},
    {"provider_unavailable", "the storage provider is unreachable", "Check the connection; sync will retry automatically.", kWarning, true, true},
    {"provider_authentication_failed", "the storage provider rejected the credentials", "Update the provider credentials in Providers.", kError, false, false},
    {"provider_quota_exceeded", "the storage provider is out of space", "Free space at the provider or switch providers.", kError, false, false},
    {"object_not_found", "a required object is missing from storage", "Run a verification pass from Settings.", kError, false, true},
    {"object_integrity_failed", "an object failed integrity verification", "Do not trust this copy; re-sync from a healthy device.", kCritical, false, true},
    {"manifest_invalid", "a file manifest is invalid", "Re-sync this file from a healthy device.", kError, false, true},
    {"transfer_interrupted", "a transfer was interrupted", "The transfer will resume automatically.", kWarning, true, false},
    {"transfer_cancelled", "the transfer was cancelled", "Start the transfer again if needed.", kInfo, false, false},
    {"conflict_detected", "a sync conflict needs review", "Open Conflicts and choose how to resolve.", kInfo, false, false},
    {"device_revoked", "this device has been revoked", "Pair this device again from a trusted device.", kCritical, false, false},
    {"share_expired", "the share has expired", "Ask the owner to share again.", kError, false, false},
    {"share_invalid", "the share is invalid or was tampered with", "Ask the owner to send a fresh invitation.", kError, false, true},
    {"permission_denied", "permission denied", "Ask the owner for the required permission.", kError, false, false},
    {"storage_full", "local storage is full", "Free disk space and try again.", kError, false, false},
    {"cache_full", "the local cache is full", "Raise the cache limit or remove offline copies.", kWarning, false, false},
    {"backup_integrity_failed", "the backup archive failed integrity verification", "Use a different backup file.", kCritical, false, true},
    {"restore_failed", "restore failed; the active drive was not modified", "The active drive is unchanged; check the archive and retry.", kError, false, true},
    {"key_rotation_incomplete", "a key rotation did not complete", "Reconnect all devices so rotation can finish.", kError, false, false},
    // Carries the provider's own words: which rule refused the address.
    {"network_denied", "network access is unavailable or denied", "Check the network connection.", kWarning, true, true},
    {"unsupported_file_operation", "this operation is not supported here", "This operation cannot be applied here.", kError, false, true},
    {"invalid_input", "invalid input", "Correct the highlighted input and retry.", kError, false, true},
    {"internal", "internal error", "Try again; if it persists, export diagnostics from Settings.", kError, true, true},
    {"keyring_unavailable", "the system keyring is unavailable", "Start a keyring service such as GNOME Keyring, then try again.", kError, true, true},
}};

// Ties the table's size to the last enumerator. It compares sizes, not the order of the rows.
static_assert(static_cast<std::size_t>(ErrorKind::kKeyringUnavailable) + 1 == kKinds.size());

// Indexed by the value of Severity, so the order matters: "warning" at index 1 is the text of the
// severity whose value is 1.
constexpr std::array<std::string_view, 4> kSeverityTexts = {"info", "warning", "error", "critical"};

// There is no range check here, so `kind` must be a declared enumerator; an arbitrary integer cast
// to ErrorKind could index past the table.
const KindInfo& info(ErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

}  // namespace

std::string_view as_str(Severity severity) {
  return kSeverityTexts[static_cast<std::size_t>(severity)];
}

// The index of the matching text is cast straight back, so "critical" at index 3 gives the
// severity with value 3. The match is exact and case-sensitive, and a failure quotes the input as
// it was given.
std::expected<Severity, std::string> severity_from_str(std::string_view text) {
  for (std::size_t i = 0; i < kSeverityTexts.size(); ++i) {
    if (kSeverityTexts[i] == text) return static_cast<Severity>(i);
  }
  return std::unexpected("unknown Severity: " + std::string(text));
}

bool carries_detail(ErrorKind kind) { return info(kind).detail; }

// Filtering here rather than in report means that detail_ holds no text for a kind whose row
// disallows it. With "area:reason", kDriveCorrupt keeps the text while kDriveLocked ends up with
// an empty string.
DriveError::DriveError(ErrorKind kind, std::string detail)
    : kind_(kind), detail_(carries_detail(kind) ? std::move(detail) : std::string()) {}

std::string_view DriveError::code() const { return info(kind_).code; }
std::string_view DriveError::message() const { return info(kind_).message; }
std::string_view DriveError::hint() const { return info(kind_).hint; }
Severity DriveError::severity() const { return info(kind_).severity; }
bool DriveError::retryable() const { return info(kind_).retryable; }

// Makes owning strings from the views, so the caller's correlation_id buffer need not outlive the
// report. An empty detail means that none was given or that the kind does not carry one.
ErrorReport DriveError::report(std::string_view correlation_id) const {
  return ErrorReport{
      .code = std::string(code()),
      .message = std::string(message()),
      .detail = detail_,
      .severity = severity(),
      .retryable = retryable(),
      .recommended_action = std::string(hint()),
      .correlation_id = std::string(correlation_id),
  };
}

}  // namespace tamblorix::contracts::error
