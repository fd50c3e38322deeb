/*
 * Builds provider errors and renders them as text. The factories fix a kind together with its
 * payload, and the three text methods look that kind up in one constant table, so a kind's wording
 * lives in a single row. The rate-limited kind carries an optional number instead of a string and
 * is treated apart.
 */
#include "tamblorix/provider_api/error.hpp"

#include <array>

namespace tamblorix::provider_api {
namespace {

struct KindText {
  std::string_view name;     // debug form
  std::string_view field;    // debug form's field name, empty when the kind has none
  std::string_view display;  // Display text before the field
  std::string_view code;
};

// Indexed by the enum's numeric value, so the rows must stand in the enumerators' order; a new
// kind needs its row at the same position.
constexpr std::array<KindText, 12> kKinds = {{
    {"ProviderUnavailable", "detail", "provider unavailable: ", "provider_unavailable"},
    {"AuthenticationFailed", "", "authentication failed", "authentication_failed"},
    {"PermissionDenied", "", "permission denied", "permission_denied"},
    {"ObjectNotFound", "key", "object not found: ", "object_not_found"},
    {"Conflict", "detail", "conflict: ", "conflict"},
    {"RateLimited", "retry_after_ms", "rate limited", "rate_limited"},
    {"QuotaExceeded", "", "quota exceeded", "quota_exceeded"},
    {"IntegrityMismatch", "detail", "integrity mismatch: ", "integrity_mismatch"},
    {"NetworkDenied", "detail", "network denied: ", "network_denied"},
    {"OperationCancelled", "", "operation cancelled", "operation_cancelled"},
    {"UnsupportedCapability", "capability", "unsupported capability: ", "unsupported_capability"},
    {"ProviderInternalError", "detail", "provider internal error: ", "provider_internal_error"},
}};
// Ties the row count to the last enumerator. It does not compare names, so the order of the rows
// has to be kept by hand.
static_assert(static_cast<std::size_t>(ProviderErrorKind::kProviderInternalError) + 1 ==
              kKinds.size());

const KindText& text(ProviderErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// RateLimited has a field name in the table, but its value is the number in retry_after_ms_ and
// field_ stays empty, hence the exclusion.
bool has_text_field(ProviderErrorKind kind) {
  return !text(kind).field.empty() && kind != ProviderErrorKind::kRateLimited;
}

}  // namespace

using enum ProviderErrorKind;

ProviderError ProviderError::unavailable(std::string detail) { return {kProviderUnavailable, std::move(detail)}; }
ProviderError ProviderError::authentication_failed() { return {kAuthenticationFailed, {}}; }
ProviderError ProviderError::permission_denied() { return {kPermissionDenied, {}}; }
ProviderError ProviderError::not_found(std::string key) { return {kObjectNotFound, std::move(key)}; }
ProviderError ProviderError::conflict(std::string detail) { return {kConflict, std::move(detail)}; }
ProviderError ProviderError::rate_limited(std::optional<std::uint64_t> retry_after_ms) {
  return {kRateLimited, {}, retry_after_ms};
}
ProviderError ProviderError::quota_exceeded() { return {kQuotaExceeded, {}}; }
ProviderError ProviderError::integrity_mismatch(std::string detail) { return {kIntegrityMismatch, std::move(detail)}; }
ProviderError ProviderError::network_denied(std::string detail) { return {kNetworkDenied, std::move(detail)}; }
ProviderError ProviderError::cancelled() { return {kOperationCancelled, {}}; }
ProviderError ProviderError::unsupported(std::string capability) { return {kUnsupportedCapability, std::move(capability)}; }
ProviderError ProviderError::internal(std::string detail) { return {kProviderInternalError, std::move(detail)}; }

// The view points into the constant table, so it stays valid after the error is gone.
std::string_view ProviderError::code() const { return text(kind_).code; }

// not_found("a/b") gives "object not found: a/b"; a rate-limited error gives just "rate limited",
// without its delay.
std::string ProviderError::to_string() const {
  std::string out(text(kind_).display);
  if (has_text_field(kind_)) out += field_;
  return out;
}

std::string ProviderError::debug_string() const {
  const KindText& t = text(kind_);
  std::string out(t.name);
  // A delay of 1500 prints as "RateLimited { retry_after_ms: 1500 }", an absent one as
  // "RateLimited { retry_after_ms: None }".
  if (kind_ == kRateLimited) {
    out += " { retry_after_ms: ";
    out += retry_after_ms_ ? std::to_string(*retry_after_ms_) : "None";
    out += " }";
  } else if (has_text_field(kind_)) {
    // conflict("x") becomes Conflict { detail: "x" }. The text goes in unescaped, so quotes inside
    // it appear as they are.
    out.append(" { ").append(t.field).append(": \"").append(field_).append("\" }");
  }
  return out;
}

}  // namespace tamblorix::provider_api
