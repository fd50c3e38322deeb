/*
 * Converts failures of the catalogue, the drive core and the storage provider into sharing errors,
 * and sharing errors back into drive errors. The incoming conversions keep a kind plus a short
 * text, and detail() joins the two into a stable string. to_drive_error() maps the kinds onto
 * fewer drive kinds and carries that string along, so sharing kinds that fall together can often
 * still be told apart. Stream output is built from the same two functions.
 */
#include "tamblorix/sharing/error.hpp"

#include <string>

#include "tamblorix/core/db.hpp"

namespace tamblorix::sharing::error {
namespace {

using contracts::error::ErrorKind;

}  // namespace

// A failure with an SQLite code keeps it both as a number and in the text: code 2067 gives the
// detail "share:db:sqlite:2067".
ShareError ShareError::from_db(const DriveError& failure) {
  if (const auto code = core::db::sqlite_extended_code(failure)) {
    return ShareError(ShareErrorKind::kDb, "sqlite:" + std::to_string(*code), code);
  }
  // The catalogue's other texts; anything it did not write is "internal".
  for (const char* text : {"row_decode", "no_rows"}) {
    // The match needs the "db:" prefix but the stored text drops it, because detail() adds its
    // own: "db:no_rows" becomes "share:db:no_rows".
    if (failure.detail() == std::string("db:") + text) return ShareError(ShareErrorKind::kDb, text);
  }
  return ShareError(ShareErrorKind::kDb, "internal");
}

// Three kinds keep their meaning across the boundary. The rest become kCore with only the drive
// error's code as text, and to_drive_error later reports those as kInternal.
ShareError ShareError::from_drive(const DriveError& failure) {
  switch (failure.kind()) {
    case ErrorKind::kDriveLocked:
      return locked();
    case ErrorKind::kShareExpired:
      return expired();
    case ErrorKind::kPermissionDenied:
      return permission_denied();
    default:
      return ShareError(ShareErrorKind::kCore, std::string(failure.code()));
  }
}

ShareError ShareError::from_provider(const provider_api::ProviderError& failure) {
  return ShareError(ShareErrorKind::kProvider, std::string(failure.code()));
}

// The three kinds without detail are fully described by their drive error code. Provider text is
// returned without the "share:" prefix.
std::string ShareError::detail() const {
  switch (kind_) {
    case ShareErrorKind::kLocked:
    case ShareErrorKind::kExpired:
    case ShareErrorKind::kPermissionDenied:
      return {};
    case ShareErrorKind::kNotFound:
      return "share:not_found";
    case ShareErrorKind::kCrypto:
      return "share:crypto";
    case ShareErrorKind::kSignature:
      return "share:signature";
    case ShareErrorKind::kReplayed:
      return "share:replayed";
    case ShareErrorKind::kPrivilegedKeyRefused:
      return "share:privileged_key_refused";
    case ShareErrorKind::kTooLarge:
      return "share:too_large";
    case ShareErrorKind::kDb:
      return "share:db:" + text_;
    case ShareErrorKind::kCore:
      return "share:core:" + text_;
    case ShareErrorKind::kProvider:
      return text_;
    // These kinds share the plain form below, so a kInvalid with the text "json" reads
    // "share:json".
    case ShareErrorKind::kCorrupt:
    case ShareErrorKind::kInvalid:
    case ShareErrorKind::kInternal:
      break;
  }
  return "share:" + text_;
}

// Several kinds collapse into one, such as a bad signature and a replay into kShareInvalid; the
// detail keeps them distinct.
DriveError ShareError::to_drive_error() const {
  ErrorKind kind = ErrorKind::kInternal;
  switch (kind_) {
    case ShareErrorKind::kLocked:
      kind = ErrorKind::kDriveLocked;
      break;
    case ShareErrorKind::kNotFound:
      kind = ErrorKind::kInvalidInput;
      break;
    case ShareErrorKind::kCorrupt:
      kind = ErrorKind::kDriveCorrupt;
      break;
    case ShareErrorKind::kCrypto:
    case ShareErrorKind::kInvalid:
    case ShareErrorKind::kSignature:
    case ShareErrorKind::kReplayed:
    case ShareErrorKind::kTooLarge:
      kind = ErrorKind::kShareInvalid;
      break;
    case ShareErrorKind::kExpired:
      kind = ErrorKind::kShareExpired;
      break;
    case ShareErrorKind::kPermissionDenied:
      kind = ErrorKind::kPermissionDenied;
      break;
    case ShareErrorKind::kProvider:
      kind = ErrorKind::kProviderUnavailable;
      break;
    // These keep the initial kInternal. Naming them instead of using a default lets the compiler
    // warn when a new kind is not handled.
    case ShareErrorKind::kDb:
    case ShareErrorKind::kPrivilegedKeyRefused:
    case ShareErrorKind::kCore:
    case ShareErrorKind::kInternal:
      break;
  }
  return DriveError(kind, detail());
}

std::ostream& operator<<(std::ostream& os, const ShareError& e) {
  const std::string detail = e.detail();
  // The separating space is written only when a detail follows, so a locked error prints just its
  // code.
  return os << e.to_drive_error().code() << (detail.empty() ? "" : " ") << detail;
}

}  // namespace tamblorix::sharing::error
