/*
 * Pins down the texts, codes, order and equality of ProviderError. A table pairs each sample error
 * with the kind, code, display text and debug text it must give, and one loop checks the rows
 * through the accessors and the stream operator. Separate tests fix the numeric positions of some
 * kinds and show how the optional payload takes part in comparison.
 */
#include "tamblorix/provider_api/error.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tamblorix::provider_api {
namespace {

// One error and what it must render as. The display text is a readable sentence, while the debug
// text names the kind and shows its payload, if it has one, in braces.
struct Row {
  ProviderError error;
  ProviderErrorKind kind;
  const char* code;
  const char* display;
  const char* debug;
};

using enum ProviderErrorKind;

TEST(ProviderError, EveryKindHasItsTextsAndCode) {
  // Rate limiting has two rows because its delay is optional: both display as "rate limited", and
  // the debug text alone tells 120000 from None.
  const Row rows[] = {
      {ProviderError::unavailable("timed out talking to h"), kProviderUnavailable,
       "provider_unavailable", "provider unavailable: timed out talking to h",
       R"(ProviderUnavailable { detail: "timed out talking to h" })"},
      {ProviderError::authentication_failed(), kAuthenticationFailed, "authentication_failed",
       "authentication failed", "AuthenticationFailed"},
      {ProviderError::permission_denied(), kPermissionDenied, "permission_denied",
       "permission denied", "PermissionDenied"},
      {ProviderError::not_found("objects/ab/ab12"), kObjectNotFound, "object_not_found",
       "object not found: objects/ab/ab12", R"(ObjectNotFound { key: "objects/ab/ab12" })"},
      {ProviderError::conflict("object already exists"), kConflict, "conflict",
       "conflict: object already exists", R"(Conflict { detail: "object already exists" })"},
      {ProviderError::rate_limited(120000), kRateLimited, "rate_limited", "rate limited",
       "RateLimited { retry_after_ms: 120000 }"},
      {ProviderError::rate_limited(std::nullopt), kRateLimited, "rate_limited", "rate limited",
       "RateLimited { retry_after_ms: None }"},
      {ProviderError::quota_exceeded(), kQuotaExceeded, "quota_exceeded", "quota exceeded",
       "QuotaExceeded"},
      {ProviderError::integrity_mismatch("ciphertext hash mismatch"), kIntegrityMismatch,
       "integrity_mismatch", "integrity mismatch: ciphertext hash mismatch",
       R"(IntegrityMismatch { detail: "ciphertext hash mismatch" })"},
      {ProviderError::network_denied("plain http"), kNetworkDenied, "network_denied",
       "network denied: plain http", R"(NetworkDenied { detail: "plain http" })"},
      {ProviderError::cancelled(), kOperationCancelled, "operation_cancelled",
       "operation cancelled", "OperationCancelled"},
      {ProviderError::unsupported("range reads"), kUnsupportedCapability, "unsupported_capability",
       "unsupported capability: range reads",
       R"(UnsupportedCapability { capability: "range reads" })"},
      {ProviderError::internal("invalid byte range for object"), kProviderInternalError,
       "provider_internal_error", "provider internal error: invalid byte range for object",
       R"(ProviderInternalError { detail: "invalid byte range for object" })"},
  };
  for (const Row& row : rows) {
    // Names the row in failure output, since the checks below share the same lines for the whole
    // table. The two rate limit rows share a code and so look alike here.
    SCOPED_TRACE(row.code);
    EXPECT_EQ(row.error.kind(), row.kind);
    EXPECT_EQ(row.error.code(), row.code);
    EXPECT_EQ(row.error.to_string(), row.display);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    // The stream operator must print the display text, not the debug text.
    std::ostringstream shown;
    shown << row.error;
    EXPECT_EQ(shown.str(), row.display);
  }
}

TEST(ProviderError, KindsKeepTheirOrder) {
  // Stored codes are texts, but the kinds' order is part of the interface all the same.
  EXPECT_EQ(static_cast<int>(kProviderUnavailable), 0);
  // Positions are sampled at 0, 3, 5 and 11, so a kind inserted or moved ahead of one of these
  // shifts its number and fails here.
  EXPECT_EQ(static_cast<int>(kObjectNotFound), 3);
  EXPECT_EQ(static_cast<int>(kRateLimited), 5);
  EXPECT_EQ(static_cast<int>(kProviderInternalError), 11);
}

TEST(ProviderError, FieldsAndEquality) {
  EXPECT_EQ(ProviderError::not_found("a/b").field(), "a/b");
  EXPECT_EQ(ProviderError::rate_limited(5).retry_after_ms(), 5u);
  // A kind without a payload gives an empty field rather than an error.
  EXPECT_EQ(ProviderError::quota_exceeded().field(), "");
  EXPECT_EQ(ProviderError::not_found("a"), ProviderError::not_found("a"));
  EXPECT_NE(ProviderError::not_found("a"), ProviderError::not_found("b"));
  EXPECT_NE(ProviderError::rate_limited(1), ProviderError::rate_limited(2));
  // Equality compares the kind as well as the payload: the same "x" under two kinds is unequal.
  EXPECT_NE(ProviderError::conflict("x"), ProviderError::internal("x"));
}

}  // namespace
}  // namespace tamblorix::provider_api
