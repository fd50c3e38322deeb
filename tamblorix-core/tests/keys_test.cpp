/*
 * Pins the exact text of the keys built for journal entries, heads, pairings, shares and objects,
 * and checks that journal entries of one device sort as strings in sequence order.
 */
#include "tamblorix/core/keys.hpp"

#include <gtest/gtest.h>

namespace tamblorix::core::keys {
namespace {

constexpr const char* kDevice = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Twelve digits is a minimum width, not a limit: 7 gains eleven zeros, while 1'000'000'000'000
// keeps all thirteen digits, up to the largest 64-bit value.
TEST(Keys, JournalEntryPadsToTwelveDigitsAndWritesWiderSequencesInFull) {
  const struct {
    std::uint64_t sequence;
    const char* tail;
  } rows[] = {
      {0, "000000000000"},
      {7, "000000000007"},
      {999'999'999'999, "999999999999"},
      {1'000'000'000'000, "1000000000000"},
      {18'446'744'073'709'551'615u, "18446744073709551615"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(journal_entry(kDevice, row.sequence),
              std::string("journal/") + kDevice + "/" + row.tail);
  }
}

// Each pair crosses a digit-count boundary, where unpadded text would sort wrongly: "10" comes
// before "9", but "000000000009" comes before "000000000010".
TEST(Keys, JournalEntriesOfOneDeviceSortBySequence) {
  EXPECT_LT(journal_entry(kDevice, 9), journal_entry(kDevice, 10));
  EXPECT_LT(journal_entry(kDevice, 99'999), journal_entry(kDevice, 100'000));
  EXPECT_TRUE(journal_entry(kDevice, 42).starts_with(journal_prefix(kDevice)));
}

TEST(Keys, OtherTemplates) {
  EXPECT_EQ(journal_prefix(kDevice), std::string("journal/") + kDevice + "/");
  EXPECT_EQ(journal_head(kDevice), std::string("heads/") + kDevice);
  EXPECT_EQ(pairing(kDevice), std::string("pairing/") + kDevice);
  EXPECT_EQ(share_envelope("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
            "shares/6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  // The first two characters of the identifier, here "ab", become the folder, and the full
  // identifier still follows.
  EXPECT_EQ(object("ab12cd34ef56ab12cd34ef56ab12cd34"),
            "objects/ab/ab12cd34ef56ab12cd34ef56ab12cd34");
  // An identifier shorter than two characters is its own prefix.
  EXPECT_EQ(object("a"), "objects/a/a");
}

}  // namespace
}  // namespace tamblorix::core::keys
