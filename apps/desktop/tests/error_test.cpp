/*
 * Checks how failures of the drive, a provider and sync turn into a CmdError, and what its report
 * says, logs and writes as JSON. Errors are built with the factories of their own types;
 * from_provider and from_sync carry them to a CmdError, while provider_to_drive stops at the
 * DriveError in between. The broader tests are tables of an input and its expected text, with the
 * failing row printed in the message. Correlation ids differ between errors, so a test matches
 * their form, compares them with each other, or passes a fixed one when the whole text counts.
 */
#include "tamblorix/app/error.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "golden.hpp"
#include "tamblorix/app/json_text.hpp"
#include "test_support.hpp"

namespace tamblorix::app::error {
namespace {

using provider_api::ProviderError;

// Given to report() where the whole JSON text is compared: a generated id would make that text
// differ on each run. The golden files must hold this same id.
constexpr std::string_view kFixedId = "0b6e7b2c-5d1a-4f3e-9c8d-7a6b5c4d3e2f";

// Accepts lower-case hex only and must match the whole text. The third group has to start with 4
// (the version) and the fourth with 8, 9, a or b (the variant), so an arbitrary 36-character id
// does not pass.
bool is_v4_uuid(const std::string& text) {
  // Static, so the pattern is compiled on the first call and reused afterwards.
  static const std::regex kForm(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, kForm);
}

// The report carries the message table's words for its code and detail, not the catalogue's
// generic texts; the code, detail, severity and retry flag stay the catalogue's.
TEST(CmdError, ReportOfAnInvalidArgument) {
  const CmdError error = CmdError::invalid("node_id:invalid");
  const nlohmann::json report = to_json(error.report());
  // The count catches a member added to the report, which the checks by name below would miss.
  EXPECT_EQ(report.size(), 7u);
  EXPECT_EQ(report["code"], "invalid_input");
  EXPECT_EQ(report["message"], "That item could not be identified.");
  EXPECT_EQ(report["detail"], "node_id:invalid");
  EXPECT_EQ(report["severity"], "error");
  EXPECT_EQ(report["retryable"], false);
  EXPECT_EQ(report["recommendedAction"], "Refresh the view and try again.");
  EXPECT_TRUE(is_v4_uuid(report["correlationId"])) << report["correlationId"];
}

// The detail takes part in choosing the words: invalid_input reads "That item could not be
// identified." for node_id:invalid in the test above, but gets a different sentence here for
// name:separator.
TEST(CmdError, EveryReportReadsInTheTablesWords) {
  const struct {
    DriveError error;
    const char* message;
  } cases[] = {
      {DriveError(ErrorKind::kInvalidPassphrase), "The passphrase is incorrect."},
      {DriveError(ErrorKind::kUnsupportedFileOperation, "export:destination_exists"),
       "A file with that name already exists at the destination."},
      {DriveError::invalid_input("name:separator"), "A name cannot contain “/” or “\\”."},
      {DriveError(ErrorKind::kKeyringUnavailable, "keyring:write"),
       "The system keyring is not available, so provider settings cannot be stored or read."},
  };
  for (const auto& c : cases) {
    // CmdError is given a copy, which leaves the row's own error intact for the failure message.
    EXPECT_EQ(CmdError(DriveError(c.error)).report().message, c.message) << c.error.code();
  }
}

TEST(CmdError, ReportsMatchTheirGoldenFiles) {
  struct Case {
    const char* file;
    DriveError error;
  };
  const Case cases[] = {
      {"error/invalid_input.json", DriveError::invalid_input("node_id:invalid")},
      {"error/drive_locked.json", DriveError(ErrorKind::kDriveLocked, "ignored detail")},
      {"error/provider_unavailable.json",
       provider_to_drive(ProviderError::rate_limited(std::uint64_t{500}))},
      {"error/object_integrity_failed.json", DriveError(ErrorKind::kObjectIntegrityFailed)},
      {"error/internal.json", DriveError::internal("runtime:join")},
      {"error/transfer_cancelled.json", provider_to_drive(ProviderError::cancelled())},
  };
  for (const Case& c : cases) {
    // Both sides are compact text, so the order of members counts as well as their values, while
    // the layout of the golden file does not: golden_text parses it and writes it out again.
    EXPECT_EQ(json_text::compact(to_json(c.error.report(kFixedId))), testing::golden_text(c.file))
        << c.file;
  }
}

// Every kind yields all seven members; kinds without a detail show the empty text, whatever
// detail they were given.
TEST(CmdError, EveryKindWritesSevenMembers) {
  // Walks the kinds by number, which relies on the enumerators running from 0 to kErrorKindCount -
  // 1 without gaps. A kind added within that range is covered with no change here.
  for (std::size_t i = 0; i < contracts::error::kErrorKindCount; ++i) {
    const auto kind = static_cast<ErrorKind>(i);
    const CmdError error{DriveError(kind, "some:detail")};
    const nlohmann::json report = to_json(error.report());
    EXPECT_EQ(report.size(), 7u);
    EXPECT_EQ(report["code"], error_code_name(kind));
    // Each kind is given the same detail, so an empty text here shows that the report dropped it,
    // not that none was supplied.
    EXPECT_EQ(report["detail"], contracts::error::carries_detail(kind) ? "some:detail" : "");
    EXPECT_EQ(error.kind(), kind);
  }
  // The loop takes its expected names from error_code_name itself and would agree with a misspelt
  // one; these two literals pin the actual spelling.
  EXPECT_EQ(error_code_name(ErrorKind::kDriveLocked), "drive_locked");
  EXPECT_EQ(error_code_name(ErrorKind::kInternal), "internal");
}

TEST(CmdError, RetryableKinds) {
  for (const auto kind : {ErrorKind::kInternal, ErrorKind::kProviderUnavailable,
                          ErrorKind::kTransferInterrupted, ErrorKind::kNetworkDenied}) {
    EXPECT_TRUE(CmdError(DriveError(kind)).report().retryable) << error_code_name(kind);
  }
  // The counterexample: without it, a flag set for all kinds would pass.
  EXPECT_FALSE(CmdError::invalid("x:y").report().retryable);
}

// Each failure has its own correlation id and leaves exactly one warning naming it.
TEST(CmdError, EachFailureLogsOnceWithItsOwnCorrelationId) {
  // Has to exist before the errors are made, or their warnings could be missed.
  core::testing::LogCapture log;
  const CmdError first = CmdError::internal("settings:update");
  const CmdError second = CmdError::internal("settings:update");
  const CmdError locked{DriveError(ErrorKind::kDriveLocked)};
  const auto& a = first.report().correlation_id;
  const auto& b = second.report().correlation_id;
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_v4_uuid(a) && is_v4_uuid(b));
  // Comparing the full list checks number and order too. The first two failures share code and
  // detail, so only the ids tell their lines apart; drive_locked has no detail and leaves that
  // field empty.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning command failed code=internal detail=settings:update correlation_id=" + a,
                "warning command failed code=internal detail=settings:update correlation_id=" + b,
                "warning command failed code=drive_locked detail= correlation_id=" +
                    locked.report().correlation_id,
            }));
}

TEST(CmdError, MovesKeepTheReport) {
  CmdError error = CmdError::invalid("name:invalid");
  // Copied before the move, since the moved-from error can no longer be relied on for its text.
  // The id must survive the move because it ties the report to its logged warning.
  const std::string id = error.report().correlation_id;
  const CmdError moved = std::move(error);
  EXPECT_EQ(moved.report().correlation_id, id);
  EXPECT_EQ(moved.detail(), "name:invalid");
}

// The kind decides the error kind; the provider's own words stay in the detail, after its kind's
// code, so the user learns why (an address refused by the plain-HTTP rule, a host that did not
// answer). Missing objects and integrity failures keep none: their words are storage keys.
TEST(ProviderToDrive, TheKindDecidesAndTheCauseIsKept) {
  struct Case {
    ProviderError error;
    const char* code;
    const char* detail;
  };
  // Five kinds share the code provider_unavailable, and there the detail is what still tells them
  // apart: conflict("etag") becomes "conflict: etag". A kind without words of its own gives just
  // its code, so rate_limited(nullopt) becomes "rate_limited" with no colon.
  const Case cases[] = {
      {ProviderError::unavailable("connect refused"), "provider_unavailable",
       "provider_unavailable: connect refused"},
      {ProviderError::authentication_failed(), "provider_authentication_failed", ""},
      {ProviderError::permission_denied(), "permission_denied", ""},
      {ProviderError::not_found("objects/ab/abcd"), "object_not_found", ""},
      {ProviderError::conflict("etag"), "provider_unavailable", "conflict: etag"},
      {ProviderError::rate_limited(std::nullopt), "provider_unavailable", "rate_limited"},
      {ProviderError::quota_exceeded(), "provider_quota_exceeded", ""},
      {ProviderError::integrity_mismatch("md5"), "object_integrity_failed", ""},
      {ProviderError::network_denied("webdav endpoint must use https"), "network_denied",
       "network_denied: webdav endpoint must use https"},
      {ProviderError::cancelled(), "transfer_cancelled", ""},
      {ProviderError::unsupported("multipart"), "provider_unavailable",
       "unsupported_capability: multipart"},
      {ProviderError::internal("bad xml"), "provider_unavailable",
       "provider_internal_error: bad xml"},
  };
  for (const Case& c : cases) {
    const CmdError error = from_provider(c.error);
    EXPECT_EQ(error.code(), c.code) << c.error.debug_string();
    EXPECT_EQ(error.detail(), c.detail) << c.error.debug_string();
  }
}

// A provider failure met through sync is always provider_unavailable; integrity findings keep no
// detail (it would name devices); local-state faults are internal with their kind.
TEST(SyncToDrive, OnlyTheKindDecides) {
  using sync::error::SyncError;
  struct Case {
    SyncError error;
    const char* code;
    const char* detail;
  };
  // An error wrapped by from_drive passes through with its code and detail unchanged. The local
  // faults show "sync:" and the kind, and drop the argument: db("sqlite:5") gives "sync:db". A
  // crypto failure has the same form of detail but the code drive_corrupt.
  const Case cases[] = {
      {SyncError::from(ProviderError::quota_exceeded()), "provider_unavailable", "quota_exceeded"},
      {SyncError::db("sqlite:5"), "internal", "sync:db"},
      {SyncError::from_crypto(crypto::error::CryptoError::encryption_failed()), "drive_corrupt",
       "sync:crypto"},
      {SyncError::from_drive(DriveError::invalid_input("node:not_found")), "invalid_input",
       "node:not_found"},
      {SyncError::malformed("entry:json"), "object_integrity_failed", ""},
      {SyncError::chain_broken("device", 3), "object_integrity_failed", ""},
      {SyncError::device_revoked("device"), "object_integrity_failed", ""},
      {SyncError::local_identity_missing(), "internal", "sync:local_identity_missing"},
      {SyncError::local_identity_exists(), "internal", "sync:local_identity_exists"},
      {SyncError::missing_local_row("node"), "internal", "sync:missing_local_row"},
  };
  for (const Case& c : cases) {
    const CmdError error = from_sync(c.error);
    EXPECT_EQ(error.code(), c.code) << c.error;
    EXPECT_EQ(error.detail(), c.detail) << c.error;
  }
}

}  // namespace
}  // namespace tamblorix::app::error
