#include <gtest/gtest.h>

#include "journal_cases.hpp"

namespace tamblorix::sync::testing {
namespace {

template <class Record>
void expect_outcome(const error::Result<Record>& result,
                    const std::variant<SyncError, std::string>& outcome) {
  if (const auto* expected = std::get_if<SyncError>(&outcome)) {
    ASSERT_FALSE(result.has_value()) << "accepted";
    EXPECT_EQ(result.error(), *expected);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(transport_text(*result), std::get<std::string>(outcome));
  }
}

// Every device must refuse the same bytes with the same error, so the checks run in one fixed
// order; each row that breaks two checks expects the earlier one.
TEST(JournalVerify, FirstFailingCheckInOrderWins) {
  const auto key = signing_key().public_bytes();
  for (const auto& row : verify_cases()) {
    SCOPED_TRACE(row.name);
    const std::string drive = row.drive_id.value_or(std::string(kDrive));
    const base::Bytes public_key = row.public_key.value_or(base::Bytes(key.begin(), key.end()));
    const auto input = base::as_bytes(row.input);
    if (row.record == Record::kEntry) {
      expect_outcome(
          journal::verify_entry(input, drive, public_key, row.parent.value_or(sample_parent())),
          row.outcome);
    } else {
      expect_outcome(journal::verify_head(input, drive, public_key), row.outcome);
    }
  }
}

// The limits are the transport objects' sizes: a text of exactly the limit is still read.
TEST(JournalVerify, ByteLimitsAreInclusive) {
  const auto key = signing_key().public_bytes();
  const std::string entry = transport_text(sample_entry());
  const std::string padded = entry + std::string(journal::kMaxEntryBytes - entry.size(), ' ');
  EXPECT_TRUE(
      journal::verify_entry(base::as_bytes(padded), kDrive, key, sample_parent()).has_value());
  EXPECT_EQ(journal::verify_entry(base::as_bytes(padded + " "), kDrive, key, sample_parent()),
            std::unexpected(SyncError::malformed("entry:json")));

  const std::string head = transport_text(sample_head());
  const std::string head_padded = head + std::string(journal::kMaxHeadBytes - head.size(), ' ');
  EXPECT_TRUE(journal::verify_head(base::as_bytes(head_padded), kDrive, key).has_value());
  EXPECT_EQ(journal::verify_head(base::as_bytes(head_padded + " "), kDrive, key),
            std::unexpected(SyncError::malformed("head:json")));
}

}  // namespace
}  // namespace tamblorix::sync::testing
