#pragma once

// ProviderError: every failure of a storage provider, with a fixed Display text and a code that
// the transfer queue and the provider test store.

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tamblorix::provider_api {

enum class ProviderErrorKind : std::uint8_t {
  kProviderUnavailable,    // detail
  kAuthenticationFailed,
  kPermissionDenied,
  kObjectNotFound,         // key
  kConflict,               // detail
  kRateLimited,            // retry_after_ms
  kQuotaExceeded,
  kIntegrityMismatch,      // detail
  kNetworkDenied,          // detail
  kOperationCancelled,
  kUnsupportedCapability,  // capability
  kProviderInternalError,  // detail
};

class ProviderError {
 public:
  static ProviderError unavailable(std::string detail);
  static ProviderError authentication_failed();
  static ProviderError permission_denied();
  static ProviderError not_found(std::string key);
  static ProviderError conflict(std::string detail);
  static ProviderError rate_limited(std::optional<std::uint64_t> retry_after_ms);
  static ProviderError quota_exceeded();
  static ProviderError integrity_mismatch(std::string detail);
  static ProviderError network_denied(std::string detail);
  static ProviderError cancelled();
  static ProviderError unsupported(std::string capability);
  static ProviderError internal(std::string detail);

  [[nodiscard]] ProviderErrorKind kind() const { return kind_; }
  // The kind's field: the detail, the key or the capability; empty for kinds without one.
  [[nodiscard]] const std::string& field() const { return field_; }
  [[nodiscard]] std::optional<std::uint64_t> retry_after_ms() const { return retry_after_ms_; }

  // "provider_unavailable", "object_not_found", ...: what callers store and compare.
  [[nodiscard]] std::string_view code() const;
  // The Display text, e.g. "object not found: objects/ab/ab12"; never includes retry_after_ms.
  [[nodiscard]] std::string to_string() const;
  // The debug form: the kind's name and its field, e.g. ObjectNotFound { key: "a/b" }.
  [[nodiscard]] std::string debug_string() const;

  friend bool operator==(const ProviderError&, const ProviderError&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ProviderError& e) {
    return os << e.to_string();
  }

 private:
  ProviderError(ProviderErrorKind kind, std::string field,
                std::optional<std::uint64_t> retry_after_ms = std::nullopt)
      : kind_(kind), field_(std::move(field)), retry_after_ms_(retry_after_ms) {}

  ProviderErrorKind kind_;
  std::string field_;
  std::optional<std::uint64_t> retry_after_ms_;
};

template <class T>
using Result = std::expected<T, ProviderError>;

}  // namespace tamblorix::provider_api
