#pragma once

// SyncError: the one error type of the sync component. Each error has a kind with a fixed
// snake_case code (what integrity audit events record) and a small owned payload saying where it
// happened. It carries no user-facing message: the shell converts it into the drive's error
// catalogue. Creating one has no side effect; nothing here logs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tamblorix/contracts/error.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::sync::error {

using CryptoError = crypto::error::CryptoError;
using DriveError = contracts::error::DriveError;

// In this order; the order is part of the contract (tests freeze it). The payload of each kind
// is named beside it.
enum class ErrorKind : std::uint8_t {
  kProvider,               // detail: the provider failure's kind code
  kDb,                     // detail: "sqlite:<n>", "no_rows", "row_decode" or "internal"
  kCrypto,                 // crypto_error()
  kDrive,                  // drive_error()
  kMalformed,              // detail: a code such as "entry:json"
  kSignatureInvalid,       // device_id(), seq()
  kEntryHashMismatch,      // device_id(), seq()
  kPayloadHashMismatch,    // device_id(), seq()
  kChainBroken,            // device_id(), seq()
  kEquivocation,           // device_id(), seq()
  kRollbackDetected,       // device_id(), seq() = the head's latest seq, stored_seq()
  kJournalBufferOverflow,  // device_id()
  kHeadInvalid,            // device_id()
  kUnknownDevice,          // device_id()
  kDeviceKeyMismatch,      // device_id()
  kDeviceRevoked,          // device_id()
  kUnknownOperation,       // device_id(), seq()
  kLocalIdentityMissing,   // nothing
  kLocalIdentityExists,    // nothing
  kMissingLocalRow,        // detail: what is missing ("journal", "node", ...)
};
inline constexpr std::size_t kErrorKindCount = 20;

class SyncError {
 public:
  // A storage-provider failure: its kind code only; the provider's own detail (which may name
  // keys or hosts) is dropped.
  [[nodiscard]] static SyncError from(const provider_api::ProviderError& error);
  [[nodiscard]] static SyncError provider(std::string kind_code);

  // REQUIRES: `error` is the failure of a catalogue call (`core::db::Db` and its transactions),
  // i.e. what the core's database layer mapped to "db:sqlite:<n>", "db:no_rows",
  // "db:row_decode" or "db:internal". That prefix is dropped; any other error becomes
  // "internal". Failures of the drive core's own operations go through from_drive instead.
  [[nodiscard]] static SyncError from_db(const DriveError& error);
  [[nodiscard]] static SyncError db(std::string detail);

  [[nodiscard]] static SyncError from_crypto(CryptoError error);
  [[nodiscard]] static SyncError from_drive(DriveError error);
  [[nodiscard]] static SyncError malformed(std::string code);
  [[nodiscard]] static SyncError signature_invalid(std::string device_id, std::uint64_t seq);
  [[nodiscard]] static SyncError entry_hash_mismatch(std::string device_id, std::uint64_t seq);
  [[nodiscard]] static SyncError payload_hash_mismatch(std::string device_id, std::uint64_t seq);
  [[nodiscard]] static SyncError chain_broken(std::string device_id, std::uint64_t seq);
  [[nodiscard]] static SyncError equivocation(std::string device_id, std::uint64_t seq);
  [[nodiscard]] static SyncError rollback_detected(std::string device_id, std::uint64_t head_seq,
                                                   std::uint64_t stored_seq);
  [[nodiscard]] static SyncError journal_buffer_overflow(std::string device_id);
  [[nodiscard]] static SyncError head_invalid(std::string device_id);
  [[nodiscard]] static SyncError unknown_device(std::string device_id);
  [[nodiscard]] static SyncError device_key_mismatch(std::string device_id);
  [[nodiscard]] static SyncError device_revoked(std::string device_id);
  [[nodiscard]] static SyncError unknown_operation(std::string device_id, std::uint64_t seq);
  [[nodiscard]] static SyncError local_identity_missing();
  [[nodiscard]] static SyncError local_identity_exists();
  [[nodiscard]] static SyncError missing_local_row(std::string what);

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  // The kind's code, e.g. "malformed" for every malformed error whatever its detail.
  [[nodiscard]] std::string_view code() const;
  // The text of the kinds that carry one (see ErrorKind), else empty.
  [[nodiscard]] const std::string& detail() const { return text_; }
  // The device id text of the kinds that name a device, as written in the entry or head.
  [[nodiscard]] const std::string& device_id() const { return device_id_; }
  // The seq of the kinds that name one; for rollback_detected the head's latest seq.
  [[nodiscard]] std::uint64_t seq() const { return seq_; }
  // rollback_detected: the latest seq stored for the device, else 0.
  [[nodiscard]] std::uint64_t stored_seq() const { return stored_seq_; }
  [[nodiscard]] const std::optional<CryptoError>& crypto_error() const { return crypto_; }
  [[nodiscard]] const std::optional<DriveError>& drive_error() const { return drive_; }

  // One line with the code and the payload, for logs; it holds no key material.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const SyncError&, const SyncError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const SyncError& e) {
    return os << e.message();
  }

 private:
  explicit SyncError(ErrorKind kind) : kind_(kind) {}
  static SyncError with_text(ErrorKind kind, std::string text);
  static SyncError at_device(ErrorKind kind, std::string device_id, std::uint64_t seq = 0);

  ErrorKind kind_;
  std::string text_;
  std::string device_id_;
  std::uint64_t seq_ = 0;
  std::uint64_t stored_seq_ = 0;
  std::optional<CryptoError> crypto_;
  std::optional<DriveError> drive_;
};

template <class T>
using Result = std::expected<T, SyncError>;

}  // namespace tamblorix::sync::error
