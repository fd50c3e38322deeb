#pragma once

// ShareError: the one error of the sharing component. It leaves the component only converted
// into a DriveError, whose detail is the internal code the user interface shows; those codes
// ("share:" + reason, or a provider kind's name alone) are part of the user-visible vocabulary.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "tamblorix/contracts/error.hpp"
#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::sharing::error {

using contracts::error::DriveError;

// In this order; the order is part of the contract (tests freeze it).
enum class ShareErrorKind : std::uint8_t {
  kLocked,
  kNotFound,
  kCorrupt,
  kCrypto,
  kDb,
  kInvalid,
  kSignature,
  kExpired,
  kReplayed,
  kPermissionDenied,
  kProvider,
  kPrivilegedKeyRefused,
  kTooLarge,
  kCore,
  kInternal,
};
inline constexpr std::size_t kShareErrorKindCount = 15;

class ShareError {
 public:
  [[nodiscard]] static ShareError locked() { return ShareError(ShareErrorKind::kLocked); }
  [[nodiscard]] static ShareError not_found() { return ShareError(ShareErrorKind::kNotFound); }
  // A key, node or version the drive should hold and cannot supply: "domain_key",
  // "content_key", "node_metadata_key", "file_version", "node".
  [[nodiscard]] static ShareError corrupt(std::string_view reason) {
    return ShareError(ShareErrorKind::kCorrupt, std::string(reason));
  }
  // Any failed seal, open or wrap: the toolkit's own error is dropped.
  [[nodiscard]] static ShareError crypto() { return ShareError(ShareErrorKind::kCrypto); }
  // Input or stored data that breaks a rule of a format ("json", "decode", "version", ...).
  [[nodiscard]] static ShareError invalid(std::string_view reason) {
    return ShareError(ShareErrorKind::kInvalid, std::string(reason));
  }
  [[nodiscard]] static ShareError signature() { return ShareError(ShareErrorKind::kSignature); }
  [[nodiscard]] static ShareError expired() { return ShareError(ShareErrorKind::kExpired); }
  [[nodiscard]] static ShareError replayed() { return ShareError(ShareErrorKind::kReplayed); }
  [[nodiscard]] static ShareError permission_denied() {
    return ShareError(ShareErrorKind::kPermissionDenied);
  }
  [[nodiscard]] static ShareError privileged_key_refused() {
    return ShareError(ShareErrorKind::kPrivilegedKeyRefused);
  }
  [[nodiscard]] static ShareError too_large() { return ShareError(ShareErrorKind::kTooLarge); }
  // A failure of the component's own making ("bundle_encode", "unsupported_node_type", ...).
  [[nodiscard]] static ShareError internal(std::string_view reason) {
    return ShareError(ShareErrorKind::kInternal, std::string(reason));
  }

  // A database failure as the catalogue reported it (its DriveError, "db:sqlite:<code>",
  // "db:row_decode", "db:no_rows" or "db:internal"), kept as Db with the text "sqlite:<code>",
  // "row_decode", "no_rows" or "internal" and, for an engine failure, its extended code.
  [[nodiscard]] static ShareError from_db(const DriveError& failure);
  // A drive error of any other origin: drive_locked, share_expired and permission_denied keep
  // their meaning; every other kind becomes Core with the kind's code. The detail is dropped.
  [[nodiscard]] static ShareError from_drive(const DriveError& failure);
  // Always Provider with the kind's name; the provider's own detail is dropped.
  [[nodiscard]] static ShareError from_provider(const provider_api::ProviderError& failure);

  [[nodiscard]] ShareErrorKind kind() const { return kind_; }
  // The reason of Corrupt, Invalid, Internal and Provider, the text of Db, the drive error code
  // of Core; empty for the other kinds.
  [[nodiscard]] const std::string& text() const { return text_; }
  // The SQLite extended result code of a Db error the engine reported, else empty.
  [[nodiscard]] std::optional<int> sqlite_extended_code() const { return extended_code_; }

  // The detail of the converted DriveError, or empty for the kinds whose drive error keeps none.
  [[nodiscard]] std::string detail() const;
  [[nodiscard]] DriveError to_drive_error() const;

  friend bool operator==(const ShareError&, const ShareError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ShareError& e);

 private:
  explicit ShareError(ShareErrorKind kind, std::string text = {},
                      std::optional<int> extended_code = std::nullopt)
      : kind_(kind), text_(std::move(text)), extended_code_(extended_code) {}

  ShareErrorKind kind_;
  std::string text_;
  std::optional<int> extended_code_;
};

template <class T>
using Result = std::expected<T, ShareError>;

}  // namespace tamblorix::sharing::error
