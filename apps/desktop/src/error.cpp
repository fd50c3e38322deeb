/*
 * Turns errors from the lower layers into the one error a command returns. Provider and sync
 * errors are first mapped to a DriveError by provider_to_drive and sync_to_drive, and the CmdError
 * constructor then logs it, builds its report and puts in the wording meant for the user. Since
 * the other constructors and the factories all pass through that constructor, each of them logs a
 * warning too. to_json writes the finished report.
 */
#include "tamblorix/app/error.hpp"

#include <spdlog/spdlog.h>

#include "tamblorix/app/messages.hpp"
#include "tamblorix/contracts/ids.hpp"

namespace tamblorix::app::error {
namespace {

using CorrelationId = contracts::ids::Id<struct CorrelationIdTag>;
using provider_api::ProviderErrorKind;

}  // namespace

CmdError::CmdError(DriveError error) {
  // One identifier goes into both the log line and the report, so that an error a user sees can be
  // matched with its entry in the log.
  const std::string correlation_id = CorrelationId::generate().to_string();
  spdlog::warn("command failed code={} detail={} correlation_id={}", error.code(), error.detail(),
               correlation_id);
  record_ = std::make_unique<Record>(Record{error.kind(), error.report(correlation_id)});
  // The user reads the table's words for this code and detail, not the catalogue's generic ones.
  ErrorReport& report = record_->report;
  // The lookup uses the code and detail of the finished report, so the record has to be built
  // first. Message and action are replaced separately: where the table has no text for one of
  // them, the report keeps its own.
  const auto words = messages::words_for(report.code, report.detail);
  if (!words.message.empty()) report.message = words.message;
  if (!words.action.empty()) report.recommended_action = words.action;
}

CmdError::CmdError(const provider_api::ProviderError& error) : CmdError(provider_to_drive(error)) {}

CmdError::CmdError(const sync::error::SyncError& error) : CmdError(sync_to_drive(error)) {}

CmdError CmdError::invalid(std::string_view code) {
  return CmdError(DriveError::invalid_input(std::string(code)));
}

CmdError CmdError::internal(std::string_view code) {
  return CmdError(DriveError::internal(std::string(code)));
}

CmdError CmdError::drive_locked() { return CmdError(DriveError(ErrorKind::kDriveLocked)); }

// Unlike the data objects, this is a plain nlohmann::json, which sorts its keys, so the order
// below is not the order of the output. All seven keys are present, even when a text is empty.
nlohmann::json to_json(const ErrorReport& report) {
  return nlohmann::json{
      {"code", report.code},
      {"message", report.message},
      {"detail", report.detail},
      {"severity", contracts::error::as_str(report.severity)},
      {"retryable", report.retryable},
      {"recommendedAction", report.recommended_action},
      {"correlationId", report.correlation_id},
  };
}

namespace {

// The provider's kind code followed by its own words, when it gave some: "network_denied: webdav
// endpoint must use https, ...". The words are fixed texts, status lines and host names, never
// a secret or a key's value.
std::string with_cause(const provider_api::ProviderError& error) {
  std::string detail(error.code());
  if (!error.field().empty()) detail.append(": ").append(error.field());
  return detail;
}

}  // namespace

DriveError provider_to_drive(const provider_api::ProviderError& error) {
  // There is no default case, so a compiler that checks switches over enumerations can point out a
  // new kind that has not been placed. The kinds that break share the return below the switch.
  switch (error.kind()) {
    case ProviderErrorKind::kAuthenticationFailed:
      return DriveError(ErrorKind::kProviderAuthenticationFailed);
    case ProviderErrorKind::kPermissionDenied:
      return DriveError(ErrorKind::kPermissionDenied);
    case ProviderErrorKind::kObjectNotFound:
      return DriveError(ErrorKind::kObjectNotFound);
    case ProviderErrorKind::kQuotaExceeded:
      return DriveError(ErrorKind::kProviderQuotaExceeded);
    case ProviderErrorKind::kIntegrityMismatch:
      return DriveError(ErrorKind::kObjectIntegrityFailed);
    case ProviderErrorKind::kNetworkDenied:
      return DriveError(ErrorKind::kNetworkDenied, with_cause(error));
    case ProviderErrorKind::kOperationCancelled:
      return DriveError(ErrorKind::kTransferCancelled);
    case ProviderErrorKind::kProviderUnavailable:
    case ProviderErrorKind::kConflict:
    case ProviderErrorKind::kRateLimited:
    case ProviderErrorKind::kUnsupportedCapability:
    case ProviderErrorKind::kProviderInternalError:
      break;
  }
  // Conflicts, rate limits and the other kinds in the last group all become kProviderUnavailable.
  // The provider's own code at the start of the detail is what still tells them apart.
  return DriveError(ErrorKind::kProviderUnavailable, with_cause(error));
}

CmdError from_provider(const provider_api::ProviderError& error) {
  return CmdError(provider_to_drive(error));
}

DriveError sync_to_drive(const sync::error::SyncError& error) {
  using SyncKind = sync::error::ErrorKind;
  switch (error.kind()) {
    case SyncKind::kProvider:
      return DriveError(ErrorKind::kProviderUnavailable, error.detail());
    case SyncKind::kDb:
      return DriveError::internal("sync:db");
    case SyncKind::kCrypto:
      return DriveError::drive_corrupt("sync:crypto");
    case SyncKind::kDrive:
      // An error that began as a DriveError is passed on unchanged, so its kind and detail survive
      // the trip through sync. Without one, a general internal error takes its place.
      if (error.drive_error()) return *error.drive_error();
      return DriveError::internal("sync:drive");
    case SyncKind::kLocalIdentityMissing:
    case SyncKind::kLocalIdentityExists:
    case SyncKind::kMissingLocalRow:
      // These three kinds share a case but remain distinguishable, as the detail carries the sync
      // code after "sync:".
      return DriveError::internal("sync:" + std::string(error.code()));
    case SyncKind::kMalformed:
    case SyncKind::kSignatureInvalid:
    case SyncKind::kEntryHashMismatch:
    case SyncKind::kPayloadHashMismatch:
    case SyncKind::kChainBroken:
    case SyncKind::kEquivocation:
    case SyncKind::kRollbackDetected:
    case SyncKind::kJournalBufferOverflow:
    case SyncKind::kHeadInvalid:
    case SyncKind::kUnknownDevice:
    case SyncKind::kDeviceKeyMismatch:
    case SyncKind::kDeviceRevoked:
    case SyncKind::kUnknownOperation:
      break;
  }
  // Reached by the kinds that break above, from malformed entries to revoked devices. They become
  // one integrity failure with an empty detail, so the exact sync kind is not passed on.
  return DriveError(ErrorKind::kObjectIntegrityFailed, "");
}

CmdError from_sync(const sync::error::SyncError& error) { return CmdError(sync_to_drive(error)); }

// Asks a temporary DriveError for its code, so the name is the same one that errors of this kind
// report. The returned view outlives that temporary, so code() has to refer to text that is not
// stored inside the error.
std::string_view error_code_name(ErrorKind kind) { return DriveError(kind).code(); }

}  // namespace tamblorix::app::error
