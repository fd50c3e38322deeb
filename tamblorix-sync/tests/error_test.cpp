/*
 * Pins down how failures from the provider, crypto, drive and catalogue layers become a SyncError,
 * and which parts of them survive. Tables pair each source failure with the expected code or
 * detail, and most compare whole errors, so extra text that slips through fails as surely as a
 * wrong code. Catalogue failures are checked twice: with errors from real SQLite calls, and with
 * handmade details at the edges of what is let through.
 */
#include "tamblorix/sync/error.hpp"

#include <gtest/gtest.h>

#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::sync::error {
namespace {

using provider_api::ProviderError;

// Drops the row type of a result so that calls returning different types fit in one table. A
// success becomes nullopt, which the loop using it reports as a test failure.
template <class T>
std::optional<DriveError> failure_of(const core::db::Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The codes are what integrity audit events record on every device: frozen with their order.
TEST(SyncError, KindsCarryTheirCodesInOrder) {
  // The position of each row must equal the numeric value of its kind, so the rows cannot be
  // sorted or regrouped freely.
  const std::pair<SyncError, std::string_view> kinds[] = {
      {SyncError::provider("conflict"), "provider"},
      {SyncError::db("no_rows"), "db"},
      {SyncError::from_crypto(CryptoError::decryption_failed()), "crypto"},
      {SyncError::from_drive(DriveError::internal("node:not_found")), "drive"},
      {SyncError::malformed("entry:json"), "malformed"},
      {SyncError::signature_invalid("d", 1), "signature_invalid"},
      {SyncError::entry_hash_mismatch("d", 1), "entry_hash_mismatch"},
      {SyncError::payload_hash_mismatch("d", 1), "payload_hash_mismatch"},
      {SyncError::chain_broken("d", 1), "chain_broken"},
      {SyncError::equivocation("d", 1), "equivocation"},
      {SyncError::rollback_detected("d", 3, 5), "rollback_detected"},
      {SyncError::journal_buffer_overflow("d"), "journal_buffer_overflow"},
      {SyncError::head_invalid("d"), "head_invalid"},
      {SyncError::unknown_device("d"), "unknown_device"},
      {SyncError::device_key_mismatch("d"), "device_key_mismatch"},
      {SyncError::device_revoked("d"), "device_revoked"},
      {SyncError::unknown_operation("d", 1), "unknown_operation"},
      {SyncError::local_identity_missing(), "local_identity_missing"},
      {SyncError::local_identity_exists(), "local_identity_exists"},
      {SyncError::missing_local_row("journal"), "missing_local_row"},
  };
  // Adding a kind without a row here stops the build, so no code can go unchecked.
  static_assert(std::size(kinds) == kErrorKindCount);
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    const auto& [error, code] = kinds[i];
    EXPECT_EQ(static_cast<std::size_t>(error.kind()), i) << code;
    EXPECT_EQ(error.code(), code);
  }
}

TEST(SyncError, PayloadsStayWithTheError) {
  const auto malformed = SyncError::malformed("entry:json");
  EXPECT_EQ(malformed.code(), "malformed");
  EXPECT_EQ(malformed.detail(), "entry:json");

  // The seq and the stored seq differ, 3 against 5, so swapping the two would show.
  const auto rollback = SyncError::rollback_detected("3b9d2f71-5c4e-4a8b-b6d0-1e2f3a4b5c6d", 3, 5);
  EXPECT_EQ(rollback.code(), "rollback_detected");
  EXPECT_EQ(rollback.device_id(), "3b9d2f71-5c4e-4a8b-b6d0-1e2f3a4b5c6d");
  EXPECT_EQ(rollback.seq(), 3u);
  EXPECT_EQ(rollback.stored_seq(), 5u);

  // The wrapped error comes back whole, including its two lengths, not just as a kind.
  const auto crypto = SyncError::from_crypto(CryptoError::invalid_key_length(32, 31));
  EXPECT_EQ(crypto.crypto_error(), CryptoError::invalid_key_length(32, 31));
  const auto drive = SyncError::from_drive(DriveError::internal("node:not_found"));
  EXPECT_EQ(drive.drive_error(), DriveError::internal("node:not_found"));
  // Equality covers the values as well as the kind. The whole-error comparisons in the tests below
  // depend on this.
  EXPECT_NE(SyncError::chain_broken("d", 1), SyncError::chain_broken("d", 2));
}

// Only the kind's code crosses: the provider's detail may name object keys or hosts.
TEST(SyncError, ProviderFailuresKeepOnlyTheirKindCode) {
  // Several codes differ from the name of the function that makes the error: not_found gives
  // object_not_found and cancelled gives operation_cancelled. The delay passed to rate_limited is
  // dropped along with the texts.
  const std::pair<ProviderError, std::string_view> failures[] = {
      {ProviderError::unavailable("connect to 10.0.0.1 refused"), "provider_unavailable"},
      {ProviderError::authentication_failed(), "authentication_failed"},
      {ProviderError::permission_denied(), "permission_denied"},
      {ProviderError::not_found("journal/abc/000000000002"), "object_not_found"},
      {ProviderError::conflict("exists"), "conflict"},
      {ProviderError::rate_limited(1500), "rate_limited"},
      {ProviderError::quota_exceeded(), "quota_exceeded"},
      {ProviderError::integrity_mismatch("hash"), "integrity_mismatch"},
      {ProviderError::network_denied("plain http"), "network_denied"},
      {ProviderError::cancelled(), "operation_cancelled"},
      {ProviderError::unsupported("multipart"), "unsupported_capability"},
      {ProviderError::internal("object exceeds 65536-byte bound for full read"),
       "provider_internal_error"},
  };
  for (const auto& [failure, code] : failures) {
    EXPECT_EQ(SyncError::from(failure), SyncError::provider(std::string(code)));
  }
}

// The failures of real catalogue calls, as the core hands them back.
TEST(SyncError, CatalogueFailuresBecomeDbDetails) {
  base::testing::TempDir dir("tamblorix-sync");
  auto opened = core::db::Db::open(dir / "drive.sqlite3");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  auto& db = *opened;
  // The schema sets up the failures below: a unique column that already holds 1, a foreign key to
  // it, and a text value that reads neither as an id nor as an integer.
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (x INTEGER UNIQUE, s TEXT);"
                               "CREATE TABLE child (p INTEGER REFERENCES t(x));"
                               "INSERT INTO t VALUES (1, 'not a uuid');")
                  .has_value());

  using core::db::column;
  // An extended SQLite code holds the primary one in its low byte: 2067 is 8 * 256 + 19 for the
  // unique violation and 787 is 3 * 256 + 19 for the foreign key. The latter appears only while
  // the connection enforces foreign keys. The last statement leaves its parameter unbound, which
  // falls under no catalogue detail and becomes internal.
  const std::pair<std::optional<DriveError>, std::string_view> failures[] = {
      // A unique violation reports its extended code, not the primary 19.
      {failure_of(db.execute("INSERT INTO t (x) VALUES (?1)", std::int64_t{1})), "sqlite:2067"},
      {failure_of(db.execute("INSERT INTO child VALUES (?1)", std::int64_t{2})), "sqlite:787"},
      {failure_of(db.execute("INSERT INTO missing VALUES (1)")), "sqlite:1"},
      {failure_of(db.query_one("SELECT x FROM t WHERE x = 2", column<std::int64_t>(0))), "no_rows"},
      {failure_of(db.query_one("SELECT s FROM t", column<contracts::ids::DriveId>(0))),
       "row_decode"},
      {failure_of(db.query_one("SELECT s FROM t", column<std::int64_t>(0))), "row_decode"},
      {failure_of(db.execute("INSERT INTO t (x) VALUES (?1)")), "internal"},
  };
  for (const auto& [failure, detail] : failures) {
    // Stops before the dereference below if a call unexpectedly succeeded, and names the expected
    // detail.
    ASSERT_TRUE(failure.has_value()) << detail << " succeeded";
    EXPECT_EQ(SyncError::from_db(*failure), SyncError::db(std::string(detail)));
  }
}

// A detail passes only in a known form, with its "db:" prefix removed: "db:sqlite:5" becomes
// "sqlite:5". A missing number, trailing letters as in "12x", an unknown word, another prefix or
// an error built from a kind alone all become internal, so free text cannot reach the result.
TEST(SyncError, OnlyTheCataloguesOwnDetailsPassThrough) {
  const std::pair<DriveError, std::string_view> errors[] = {
      {DriveError::internal("db:sqlite:5"), "sqlite:5"},
      {DriveError::internal("db:sqlite:"), "internal"},
      {DriveError::internal("db:sqlite:12x"), "internal"},
      {DriveError::internal("db:elsewhere"), "internal"},
      {DriveError::internal("node:not_found"), "internal"},
      {DriveError(contracts::error::ErrorKind::kDriveLocked), "internal"},
  };
  for (const auto& [error, detail] : errors) {
    EXPECT_EQ(SyncError::from_db(error), SyncError::db(std::string(detail))) << error.detail();
  }
}

}  // namespace
}  // namespace tamblorix::sync::error
