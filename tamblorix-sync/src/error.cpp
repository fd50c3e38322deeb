/*
 * Builds the sync layer's error values and turns them into a fixed code and a readable message.
 * Each factory fixes the kind and fills only the fields that kind needs: a text, a device with
 * sequence numbers, or a wrapped crypto or drive error. message() later switches on the kind to
 * decide which of those fields to print, so a factory and its case there must agree. Database
 * details are filtered on the way in, while wrapped drive errors keep theirs.
 */
#include "tamblorix/sync/error.hpp"

#include <array>
#include <utility>

namespace tamblorix::sync::error {
namespace {

// Indexed by the numeric value of ErrorKind, so the order here must follow the enumeration. Index
// 0 yields "provider", index 1 "db". A text inserted in the wrong place would shift the codes
// after it without a compile error as long as the count still fits.
constexpr std::array<std::string_view, kErrorKindCount> kCodes = {
    "provider",
    "db",
    "crypto",
    "drive",
    "malformed",
    "signature_invalid",
    "entry_hash_mismatch",
    "payload_hash_mismatch",
    "chain_broken",
    "equivocation",
    "rollback_detected",
    "journal_buffer_overflow",
    "head_invalid",
    "unknown_device",
    "device_key_mismatch",
    "device_revoked",
    "unknown_operation",
    "local_identity_missing",
    "local_identity_exists",
    "missing_local_row",
};

// Empty text is refused, so that a bare "sqlite:" without a number does not pass in db_detail.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The core's database layer writes exactly these details; whatever else reaches from_db did not
// come from it and is only "internal".
std::string db_detail(std::string_view detail) {
  constexpr std::string_view kPrefix = "db:";
  if (!detail.starts_with(kPrefix)) return "internal";
  detail.remove_prefix(kPrefix.size());
  // The prefix is gone at this point, so "db:no_rows" is kept as "no_rows".
  if (detail == "no_rows" || detail == "row_decode" || detail == "internal") {
    return std::string(detail);
  }
  constexpr std::string_view kSqlite = "sqlite:";
  // A number must follow and nothing else: "db:sqlite:19" becomes "sqlite:19", while "db:sqlite:19
  // x" and "db:sqlite:" both become "internal". Free text from a database message thus can't reach
  // the error.
  if (detail.starts_with(kSqlite) && all_digits(detail.substr(kSqlite.size()))) {
    return std::string(detail);
  }
  return "internal";
}

}  // namespace

SyncError SyncError::with_text(ErrorKind kind, std::string text) {
  SyncError e(kind);
  e.text_ = std::move(text);
  return e;
}

// Several callers leave out seq; for their kinds message() prints the device alone, so the number
// is not shown.
SyncError SyncError::at_device(ErrorKind kind, std::string device_id, std::uint64_t seq) {
  SyncError e(kind);
  e.device_id_ = std::move(device_id);
  e.seq_ = seq;
  return e;
}

// Takes over only the provider error's code; the rest of that error is dropped.
SyncError SyncError::from(const provider_api::ProviderError& error) {
  return provider(std::string(error.code()));
}
SyncError SyncError::provider(std::string kind_code) {
  return with_text(ErrorKind::kProvider, std::move(kind_code));
}

// Goes through the filter in db_detail. The db() factory below stores its text as given, so its
// callers choose the wording themselves.
SyncError SyncError::from_db(const DriveError& error) { return db(db_detail(error.detail())); }
SyncError SyncError::db(std::string detail) { return with_text(ErrorKind::kDb, std::move(detail)); }

SyncError SyncError::from_crypto(CryptoError error) {
  SyncError e(ErrorKind::kCrypto);
  e.crypto_ = std::move(error);
  return e;
}

// Keeps the whole error, so message() can show both its code and its detail.
SyncError SyncError::from_drive(DriveError error) {
  SyncError e(ErrorKind::kDrive);
  e.drive_ = std::move(error);
  return e;
}

SyncError SyncError::malformed(std::string code) {
  return with_text(ErrorKind::kMalformed, std::move(code));
}
SyncError SyncError::signature_invalid(std::string device_id, std::uint64_t seq) {
  return at_device(ErrorKind::kSignatureInvalid, std::move(device_id), seq);
}
SyncError SyncError::entry_hash_mismatch(std::string device_id, std::uint64_t seq) {
  return at_device(ErrorKind::kEntryHashMismatch, std::move(device_id), seq);
}
SyncError SyncError::payload_hash_mismatch(std::string device_id, std::uint64_t seq) {
  return at_device(ErrorKind::kPayloadHashMismatch, std::move(device_id), seq);
}
SyncError SyncError::chain_broken(std::string device_id, std::uint64_t seq) {
  return at_device(ErrorKind::kChainBroken, std::move(device_id), seq);
}
SyncError SyncError::equivocation(std::string device_id, std::uint64_t seq) {
  return at_device(ErrorKind::kEquivocation, std::move(device_id), seq);
}
// The head's number goes into seq_ and the locally stored one into stored_seq_. With 4 and 9 the
// message ends in "head seq 4 below stored seq 9".
SyncError SyncError::rollback_detected(std::string device_id, std::uint64_t head_seq,
                                       std::uint64_t stored_seq) {
  SyncError e = at_device(ErrorKind::kRollbackDetected, std::move(device_id), head_seq);
  e.stored_seq_ = stored_seq;
  return e;
}
SyncError SyncError::journal_buffer_overflow(std::string device_id) {
  return at_device(ErrorKind::kJournalBufferOverflow, std::move(device_id));
}
SyncError SyncError::head_invalid(std::string device_id) {
  return at_device(ErrorKind::kHeadInvalid, std::move(device_id));
}
SyncError SyncError::unknown_device(std::string device_id) {
  return at_device(ErrorKind::kUnknownDevice, std::move(device_id));
}
SyncError SyncError::device_key_mismatch(std::string device_id) {
  return at_device(ErrorKind::kDeviceKeyMismatch, std::move(device_id));
}
SyncError SyncError::device_revoked(std::string device_id) {
  return at_device(ErrorKind::kDeviceRevoked, std::move(device_id));
}
SyncError SyncError::unknown_operation(std::string device_id, std::uint64_t seq) {
  return at_device(ErrorKind::kUnknownOperation, std::move(device_id), seq);
}
SyncError SyncError::local_identity_missing() {
  return SyncError(ErrorKind::kLocalIdentityMissing);
}
SyncError SyncError::local_identity_exists() { return SyncError(ErrorKind::kLocalIdentityExists); }
SyncError SyncError::missing_local_row(std::string what) {
  return with_text(ErrorKind::kMissingLocalRow, std::move(what));
}

// The text depends on the kind alone and views a constant table, so it stays valid after the error
// object is gone.
std::string_view SyncError::code() const { return kCodes[static_cast<std::size_t>(kind_)]; }

// Starts with the code and adds what the kind carries. There is no default case, so a compiler
// with switch warnings can point out a kind that was forgotten here.
std::string SyncError::message() const {
  std::string out(code());
  switch (kind_) {
    case ErrorKind::kProvider:
    case ErrorKind::kDb:
    case ErrorKind::kMalformed:
    case ErrorKind::kMissingLocalRow:
      return out + ": " + text_;
    case ErrorKind::kCrypto:
      return out + ": " + (crypto_ ? crypto_->message() : std::string());
    case ErrorKind::kDrive:
      // crypto_ and drive_ are optional, so both are tested before use. A drive error prints as
      // "drive: code (detail)", and the brackets are omitted when the detail is empty.
      if (!drive_) return out;
      out.append(": ").append(drive_->code());
      if (!drive_->detail().empty()) out.append(" (").append(drive_->detail()).append(")");
      return out;
    case ErrorKind::kSignatureInvalid:
    case ErrorKind::kEntryHashMismatch:
    case ErrorKind::kPayloadHashMismatch:
    case ErrorKind::kChainBroken:
    case ErrorKind::kEquivocation:
    case ErrorKind::kUnknownOperation:
      return out + ": device " + device_id_ + " seq " + std::to_string(seq_);
    case ErrorKind::kRollbackDetected:
      return out + ": device " + device_id_ + " head seq " + std::to_string(seq_) +
             " below stored seq " + std::to_string(stored_seq_);
    case ErrorKind::kJournalBufferOverflow:
    case ErrorKind::kHeadInvalid:
    case ErrorKind::kUnknownDevice:
    case ErrorKind::kDeviceKeyMismatch:
    case ErrorKind::kDeviceRevoked:
      return out + ": device " + device_id_;
    case ErrorKind::kLocalIdentityMissing:
    case ErrorKind::kLocalIdentityExists:
      // These two kinds carry no further data, so the code is the whole message.
      break;
  }
  return out;
}

}  // namespace tamblorix::sync::error
