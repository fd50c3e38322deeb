/*
 * Checks how a manifest is built, validated and described in errors, with no sealing involved.
 * Each validation case edits a fresh sample() and compares the complete ManifestError, numbers
 * included, or expects success. Several cases break two or more rules at once, so the expected
 * answer also pins the order: format version, chunk limit, chunk count, then the entries one after
 * another, and file size last.
 */
#include "tamblorix/manifest/format.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sample.hpp"
#include "tamblorix/crypto/blake3.hpp"

namespace tamblorix::manifest::format {
namespace {

using error::ErrorKind;
using error::ManifestError;
using testing::chunk;
using testing::sample;

TEST(Format, BuildFillsTheDerivedMembers) {
  // The sizes add up as 4194304 + 5 = 4194309, and the key reference starts out as the text of the
  // version id.
  const Manifest m = sample();
  EXPECT_EQ(m.format_version, 1);
  EXPECT_EQ(m.file_size, 4194309u);
  EXPECT_EQ(m.chunk_count, 2u);
  EXPECT_EQ(m.content_key_ref, testing::kVersionText);
  EXPECT_FALSE(m.mime_type || m.created_by_device || m.parent_version || m.local_meta);
  EXPECT_TRUE(m.validate().has_value());
}

TEST(Format, EntryOfStoredBytesHashesThem) {
  const auto stored = testing::counting(100);
  // Ciphertext size and hash are not passed in but must come from the stored bytes. The sizes 60
  // and 100 differ so that a mix-up between them shows.
  const auto entry = ChunkEntry::of_stored(3, ObjectId{}, 60, stored);
  const auto digest = crypto::blake3::blake3_hash(stored);
  EXPECT_EQ(entry.index, 3u);
  EXPECT_EQ(entry.plaintext_size, 60u);
  EXPECT_EQ(entry.ciphertext_size, 100u);
  EXPECT_EQ(entry.ciphertext_hash, crypto::Bytes(digest.begin(), digest.end()));
  EXPECT_EQ(entry.compression, "none");
}

struct Case {
  const char* name;
  std::function<void(Manifest&)> change;
  std::optional<ManifestError> expected;  // empty: valid
};

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Format, ValidateAppliesItsRulesInOrder) {
  const std::vector<Case> cases = {
      {"sample is valid", [](Manifest&) {}, std::nullopt},
      {"format version 2", [](Manifest& m) { m.format_version = 2; },
       ManifestError::format_version(2, 1)},
      {"format version wins over every later rule",
       [](Manifest& m) {
         m.format_version = 0;
         m.chunk_count = 7;
         m.chunks[0].index = 9;
         m.file_size = 1;
       },
       ManifestError::format_version(0, 1)},
      {"too many chunks before entries are looked at",
       [](Manifest& m) {
         // One above the limit, which also differs from the two entries present, yet the limit is
         // what must be reported.
         m.chunk_count = 4194305;
         m.chunks[0].compression = "zip";
       },
       ManifestError::too_many_chunks(4194305, 4194304)},
      {"the limit itself passes the limit rule", [](Manifest& m) { m.chunk_count = 4194304; },
       ManifestError::chunk_count(4194304, 2)},
      {"count differs from entries", [](Manifest& m) { m.chunk_count = 3; },
       ManifestError::chunk_count(3, 2)},
      {"indexes 0 and 2", [](Manifest& m) { m.chunks[1].index = 2; },
       ManifestError::chunk_index(1, 2)},
      {"31-byte hash", [](Manifest& m) { m.chunks[1].ciphertext_hash.pop_back(); },
       ManifestError::hash_length(1, 31, 32)},
      {"33-byte hash", [](Manifest& m) { m.chunks[0].ciphertext_hash.push_back(0); },
       ManifestError::hash_length(0, 33, 32)},
      {"index wins over hash in one entry",
       [](Manifest& m) {
         m.chunks[1].index = 5;
         m.chunks[1].ciphertext_hash.clear();
       },
       ManifestError::chunk_index(1, 5)},
      {"ciphertext of 15 bytes",
       [](Manifest& m) {
         // With no plaintext and a file size of 4194304 + 0 the remaining rules hold, so just the
         // 16-byte minimum can fail.
         m.chunks[1].ciphertext_size = 15;
         m.chunks[1].plaintext_size = 0;
         m.file_size = 4194304;
       },
       ManifestError::ciphertext_too_short(1, 15, 16)},
      {"ciphertext of 16 bytes for an empty chunk",
       [](Manifest& m) {
         m.chunks[1].ciphertext_size = 16;
         m.chunks[1].plaintext_size = 0;
         m.file_size = 4194304;
       },
       std::nullopt},
      {"none: ciphertext below plaintext",
       [](Manifest& m) {
         // 99 bytes pass the minimum of 16 but are fewer than the 100 of plaintext, which is
         // refused for compression "none". The file size follows as 4194304 + 100.
         m.chunks[1].plaintext_size = 100;
         m.chunks[1].ciphertext_size = 99;
         m.file_size = 4194404;
       },
       ManifestError::ciphertext_below_plaintext(1, 99, 100)},
      {"deflate: no size relation",
       [](Manifest& m) {
         // Compressed data can be shorter than its plaintext, so 16 bytes for 100 are accepted.
         m.chunks[1].compression = "deflate";
         m.chunks[1].plaintext_size = 100;
         m.chunks[1].ciphertext_size = 16;
         m.file_size = 4194404;
       },
       std::nullopt},
      {"compression is case-sensitive", [](Manifest& m) { m.chunks[1].compression = "Deflate"; },
       ManifestError::compression(1)},
      {"an earlier entry's fault wins",
       [](Manifest& m) {
         // Validation goes entry by entry, not rule by rule: the compression of entry 0 is judged
         // before the index of entry 1.
         m.chunks[0].compression = "";
         m.chunks[1].index = 7;
       },
       ManifestError::compression(0)},
      {"entry faults win over file size",
       [](Manifest& m) {
         m.chunks[1].ciphertext_hash.clear();
         m.file_size = 0;
       },
       ManifestError::hash_length(1, 0, 32)},
      {"file size differs from the sum", [](Manifest& m) { m.file_size = 4194308; },
       ManifestError::file_size(4194308, 4194309, false)},
      {"sum overflows 64 bits",
       [](Manifest& m) {
         // Deflate lifts the size relation, which 4194344 stored bytes could not meet for a
         // plaintext of kMax. The sum kMax + 2 wraps to 1 and equals file_size, so a plain
         // comparison would pass; the overflow has to be noticed on its own and is reported by the
         // flag true.
         m.chunks[0].compression = "deflate";
         m.chunks[0].plaintext_size = kMax;
         m.chunks[1].plaintext_size = 2;
         m.file_size = 1;  // what the sum wraps to
       },
       ManifestError::file_size(1, 1, true)},
      {"no chunks and file size 0",
       [](Manifest& m) {
         m.chunks.clear();
         m.chunk_count = 0;
         m.file_size = 0;
       },
       std::nullopt},
      {"no chunks and file size 1",
       [](Manifest& m) {
         m.chunks.clear();
         m.chunk_count = 0;
         m.file_size = 1;
       },
       ManifestError::file_size(1, 0, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = sample();
    c.change(m);
    const auto result = m.validate();
    if (!c.expected) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      // Without an error there is nothing to read below, so a wrongly accepted manifest ends the
      // whole test and the later cases do not run.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected) << result.error();
    }
  }
}

TEST(Format, ErrorCodesAreTheCallersDetails) {
  const std::vector<std::pair<ManifestError, std::string>> codes = {
      {ManifestError::format_version(2, 1), "format_version"},
      {ManifestError::too_many_chunks(5, 4), "too_many_chunks"},
      {ManifestError::chunk_count(1, 2), "chunk_count"},
      {ManifestError::chunk_index(1, 2), "chunk_index"},
      {ManifestError::hash_length(0, 1, 32), "hash_length"},
      {ManifestError::ciphertext_too_short(0, 1, 16), "ciphertext_size"},
      {ManifestError::ciphertext_below_plaintext(0, 1, 2), "ciphertext_size"},
      {ManifestError::compression(0), "compression"},
      {ManifestError::file_size(0, 1, false), "file_size"},
      {ManifestError::from_crypto(crypto::error::CryptoError::decryption_failed()), "crypto"},
      {ManifestError::malformed(), "malformed"},
      {ManifestError::serialize(), "serialize"},
  };
  // Once kErrorKindCount grows, this fails until the table has a row for the new kind.
  ASSERT_EQ(codes.size(), error::kErrorKindCount);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // The rows stand in the numeric order of their kinds. Codes alone would not tell them apart:
    // rows 5 and 6 are different kinds that share "ciphertext_size".
    EXPECT_EQ(static_cast<std::size_t>(codes[i].first.kind()), i);
    EXPECT_EQ(codes[i].first.code(), codes[i].second);
    EXPECT_FALSE(codes[i].first.message().empty());
  }
  EXPECT_EQ(ManifestError::from_crypto(crypto::error::CryptoError::decryption_failed())
                .crypto_error()
                ->kind(),
            crypto::error::ErrorKind::kDecryptionFailed);
}

}  // namespace
}  // namespace tamblorix::manifest::format
