/*
 * Fixes how sharing errors appear to the rest of the drive. A ShareError comes from a named
 * constructor or is converted from a drive, provider or catalogue error by from_drive,
 * from_provider or from_db; to_drive_error() then gives the outer kind and a short detail. The
 * tables check both steps together, including which parts of a lower layer's message are dropped
 * on the way.
 */
#include "tamblorix/sharing/error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamblorix::sharing::error {
namespace {

using contracts::error::ErrorKind;
using provider_api::ProviderError;

// Every detail that carries a share reason has the prefix exactly once.
void expect_one_prefix(const std::string& detail) {
  // Details without the prefix, such as empty ones and provider kind names, have nothing to check.
  // The search starts at index 1 to skip the prefix at index 0; in "share:share:x" it would find
  // the second one at index 6.
  if (!detail.starts_with("share:")) return;
  EXPECT_EQ(detail.find("share:", 1), std::string::npos) << detail;
}

TEST(ShareError, KindsKeepTheirOrder) {
  // The numbers sample the start, the middle and the end of the enum, so a kind inserted or moved
  // before one of them fails here. kInternal has to stay last, because the count is derived from
  // it.
  EXPECT_EQ(static_cast<int>(ShareErrorKind::kLocked), 0);
  EXPECT_EQ(static_cast<int>(ShareErrorKind::kDb), 4);
  EXPECT_EQ(static_cast<int>(ShareErrorKind::kReplayed), 8);
  EXPECT_EQ(static_cast<int>(ShareErrorKind::kProvider), 10);
  EXPECT_EQ(static_cast<int>(ShareErrorKind::kInternal) + 1, kShareErrorKindCount);
}

TEST(ShareError, EachKindBecomesItsDriveErrorAndDetail) {
  // `kind` is the sharing layer's own kind and `drive_kind` is what callers outside it see.
  // Several kinds fall together there: crypto, invalid, signature, replayed and too_large all
  // become kShareInvalid, and only the detail tells them apart. Locked, expired and permission
  // denied have a drive kind of their own and carry no detail.
  const struct {
    ShareError error;
    ShareErrorKind kind;
    ErrorKind drive_kind;
    const char* detail;
  } cases[] = {
      {ShareError::locked(), ShareErrorKind::kLocked, ErrorKind::kDriveLocked, ""},
      {ShareError::not_found(), ShareErrorKind::kNotFound, ErrorKind::kInvalidInput,
       "share:not_found"},
      {ShareError::corrupt("domain_key"), ShareErrorKind::kCorrupt, ErrorKind::kDriveCorrupt,
       "share:domain_key"},
      {ShareError::crypto(), ShareErrorKind::kCrypto, ErrorKind::kShareInvalid, "share:crypto"},
      {ShareError::from_db(contracts::error::DriveError::internal("db:sqlite:1555")),
       ShareErrorKind::kDb, ErrorKind::kInternal, "share:db:sqlite:1555"},
      {ShareError::invalid("bundle_mismatch"), ShareErrorKind::kInvalid, ErrorKind::kShareInvalid,
       "share:bundle_mismatch"},
      {ShareError::signature(), ShareErrorKind::kSignature, ErrorKind::kShareInvalid,
       "share:signature"},
      {ShareError::expired(), ShareErrorKind::kExpired, ErrorKind::kShareExpired, ""},
      {ShareError::replayed(), ShareErrorKind::kReplayed, ErrorKind::kShareInvalid,
       "share:replayed"},
      {ShareError::permission_denied(), ShareErrorKind::kPermissionDenied,
       ErrorKind::kPermissionDenied, ""},
      {ShareError::from_provider(ProviderError::not_found("shares/x")), ShareErrorKind::kProvider,
       ErrorKind::kProviderUnavailable, "object_not_found"},
      {ShareError::privileged_key_refused(), ShareErrorKind::kPrivilegedKeyRefused,
       ErrorKind::kInternal, "share:privileged_key_refused"},
      {ShareError::too_large(), ShareErrorKind::kTooLarge, ErrorKind::kShareInvalid,
       "share:too_large"},
      {ShareError::from_drive(contracts::error::DriveError::invalid_input("node:not_found")),
       ShareErrorKind::kCore, ErrorKind::kInternal, "share:core:invalid_input"},
      {ShareError::internal("event_details_encode"), ShareErrorKind::kInternal,
       ErrorKind::kInternal, "share:event_details_encode"},
  };
  // A kind added to the enum without a row here stops the build, as long as the count follows the
  // enum.
  static_assert(std::size(cases) == kShareErrorKindCount);
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.detail;
    const auto converted = c.error.to_drive_error();
    EXPECT_EQ(converted.kind(), c.drive_kind) << c.detail;
    EXPECT_EQ(converted.detail(), c.detail);
    // detail() on the share error must give the same text as the converted error, so logging
    // either one reads alike.
    EXPECT_EQ(c.error.detail(), c.detail);
    expect_one_prefix(converted.detail());
  }
}

TEST(ShareError, DriveErrorsKeepThreeKindsAndOtherwiseNameTheirCode) {
  using contracts::error::DriveError;
  const struct {
    DriveError from;
    ErrorKind drive_kind;
    const char* detail;
  } cases[] = {
      // These three pass through unchanged, detail-free.
      {DriveError(ErrorKind::kDriveLocked), ErrorKind::kDriveLocked, ""},
      {DriveError(ErrorKind::kShareExpired), ErrorKind::kShareExpired, ""},
      {DriveError(ErrorKind::kPermissionDenied), ErrorKind::kPermissionDenied, ""},
      // Every other kind: internal, its code after "share:core:", its own detail dropped.
      {DriveError::invalid_input("node:not_found"), ErrorKind::kInternal,
       "share:core:invalid_input"},
      {DriveError(ErrorKind::kInvalidPassphrase), ErrorKind::kInternal,
       "share:core:invalid_passphrase"},
      {DriveError::drive_corrupt("db:row_decode"), ErrorKind::kInternal,
       "share:core:drive_corrupt"},
      {DriveError::internal("db:sqlite:787"), ErrorKind::kInternal, "share:core:internal"},
  };
  for (const auto& c : cases) {
    // A drive error goes in and a drive error comes out. For example,
    // invalid_input("node:not_found") returns as kInternal with "share:core:invalid_input": the
    // code moves into the detail and the original detail is lost.
    const auto converted = ShareError::from_drive(c.from).to_drive_error();
    // Messages name the case by its code, because three of the expected details are empty.
    EXPECT_EQ(converted.kind(), c.drive_kind) << c.from.code();
    EXPECT_EQ(converted.detail(), c.detail) << c.from.code();
  }
}

TEST(ShareError, ProviderFailuresGiveTheKindNameAloneAndDropTheirDetail) {
  // The arguments are there to be lost: the path in not_found("shares/5a1e"), the 1500 of
  // rate_limited and the free texts must not appear in the result.
  const struct {
    ProviderError from;
    const char* detail;
  } cases[] = {
      {ProviderError::unavailable("dns failure at host"), "provider_unavailable"},
      {ProviderError::authentication_failed(), "authentication_failed"},
      {ProviderError::permission_denied(), "permission_denied"},
      {ProviderError::not_found("shares/5a1e"), "object_not_found"},
      {ProviderError::conflict("exists"), "conflict"},
      {ProviderError::rate_limited(1500), "rate_limited"},
      {ProviderError::quota_exceeded(), "quota_exceeded"},
      {ProviderError::integrity_mismatch("hash"), "integrity_mismatch"},
      {ProviderError::network_denied("offline"), "network_denied"},
      {ProviderError::cancelled(), "operation_cancelled"},
      {ProviderError::unsupported("multipart"), "unsupported_capability"},
      {ProviderError::internal("boom"), "provider_internal_error"},
  };
  for (const auto& c : cases) {
    const auto converted = ShareError::from_provider(c.from).to_drive_error();
    // The outer kind is the same for all of them, even for the provider's permission_denied, which
    // does not become the drive's kPermissionDenied. A caller has to read the detail to tell a
    // refusal from an outage, and that detail has no "share:" prefix.
    EXPECT_EQ(converted.kind(), ErrorKind::kProviderUnavailable) << c.detail;
    EXPECT_EQ(converted.detail(), c.detail);
  }
}

TEST(ShareError, CatalogueFailuresBecomeDbWithTheirOwnText) {
  using contracts::error::DriveError;
  // from_db removes the leading "db:" and, for a "sqlite:" text, also reads the number:
  // "db:sqlite:787" gives the text "sqlite:787" and the code 787. Other catalogue texts have no
  // code. A detail without the "db:" prefix is replaced by "internal", the same text that
  // "db:internal" gives.
  const struct {
    DriveError from;
    const char* text;
    std::optional<int> code;
  } cases[] = {
      {DriveError::internal("db:sqlite:787"), "sqlite:787", 787},
      {DriveError::internal("db:sqlite:1555"), "sqlite:1555", 1555},
      {DriveError::drive_corrupt("db:row_decode"), "row_decode", std::nullopt},
      {DriveError::internal("db:no_rows"), "no_rows", std::nullopt},
      {DriveError::internal("db:internal"), "internal", std::nullopt},
      // Not a catalogue text at all: nothing of it is echoed.
      {DriveError::internal("paths:create_dirs:io"), "internal", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto error = ShareError::from_db(c.from);
    // The incoming drive kind does not matter: drive_corrupt and internal both end as kDb.
    EXPECT_EQ(error.kind(), ShareErrorKind::kDb);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.sqlite_extended_code(), c.code) << c.text;
    // The prefix is put back in front of the stored text, so 787 from above ends as
    // "share:db:sqlite:787".
    EXPECT_EQ(error.to_drive_error().detail(), std::string("share:db:") + c.text);
  }
}

}  // namespace
}  // namespace tamblorix::sharing::error
