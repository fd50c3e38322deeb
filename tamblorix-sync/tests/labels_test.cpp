// Golden vectors: each freezes the labels and the byte layouts by their effect on data every
// device has already written or signed. If one of these fails, a label, a layout or the JSON
// form changed, and no other device can verify or open this device's journal any more.
#include "tamblorix/sync/labels.hpp"

#include <gtest/gtest.h>

#include "journal_vectors.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/sign.hpp"

namespace tamblorix::sync::testing {
namespace {

base::Bytes stored(const std::string& name) {
  auto value = read_vector(std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "journal" / name);
  EXPECT_TRUE(value.has_value()) << name << ": " << value.error();
  return value.value_or(base::Bytes{});
}

TEST(JournalLabels, TextsAreFrozen) {
  EXPECT_EQ(labels::kJournalHeadSigning, "txjhead/v1");
  EXPECT_EQ(labels::kJournalEntryPurpose, "journal-entry");
  EXPECT_EQ(labels::kDeviceIdentityPurpose, "device-identity");
  EXPECT_EQ(labels::kDeviceNamePurpose, "device-name");
}

TEST(JournalVectors, TodaysBytesEqualTheStoredOnes) {
  for (const auto& vector : journal_vectors()) {
    SCOPED_TRACE(vector.name);
    EXPECT_EQ(crypto::testing::to_hex(stored(vector.name)), crypto::testing::to_hex(vector.value));
  }
}

// The stored bytes are usable as they are, whatever today's code writes.
TEST(JournalVectors, StoredBytesVerifyAndOpen) {
  const auto key = signing_key();
  EXPECT_TRUE(crypto::sign::ed25519_verify(key.public_bytes(), stored("entry_canonical.vec"),
                                           stored("entry_signature.vec")));
  EXPECT_TRUE(crypto::sign::ed25519_verify(key.public_bytes(), stored("head_signing_bytes.vec"),
                                           stored("head_signature.vec")));

  const auto entry =
      journal::verify_entry(stored("entry_wire.vec"), kDrive, key.public_bytes(), sample_parent());
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(*entry, sample_entry());
  EXPECT_EQ(crypto::testing::to_hex(entry->entry_hash),
            crypto::testing::to_hex(stored("entry_hash.vec")));
  EXPECT_EQ(entry->payload, stored("payload_sealed.vec"));
  const auto plaintext = entry->open_payload(journal_key());
  ASSERT_TRUE(plaintext.has_value()) << plaintext.error();
  EXPECT_EQ(text_of(*plaintext), kPlaintext);

  const auto head = journal::verify_head(stored("head_wire.vec"), kDrive, key.public_bytes());
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(*head, sample_head());
}

// The layout of the canonical bytes, read field by field from the stored vector.
TEST(JournalVectors, CanonicalBytesFollowTheLayout) {
  const auto bytes = stored("entry_canonical.vec");
  ASSERT_EQ(bytes.size(), 2 + 40 + 40 + 8 + 4 + 13 + 4 + 7 + 40 + 8 + 32 + 32);
  std::size_t at = 0;
  const auto take = [&](std::size_t n) {
    const auto hex = crypto::testing::to_hex(base::ByteView(bytes).subspan(at, n));
    at += n;
    return hex;
  };
  const auto hex_text = [](std::string_view text) {
    return crypto::testing::to_hex(base::as_bytes(text));
  };
  EXPECT_EQ(take(2), "0001");
  EXPECT_EQ(take(4), "00000024");
  EXPECT_EQ(take(36), hex_text(kDrive));
  EXPECT_EQ(take(4), "00000024");
  EXPECT_EQ(take(36), hex_text(kDevice));
  EXPECT_EQ(take(8), "0000000000000002");
  EXPECT_EQ(take(4), "0000000d");
  EXPECT_EQ(take(13), hex_text("version_added"));
  EXPECT_EQ(take(4), "00000007");
  EXPECT_EQ(take(7), hex_text("version"));
  EXPECT_EQ(take(4), "00000024");
  EXPECT_EQ(take(36), hex_text(kObject));
  EXPECT_EQ(take(8), "000000006553f100");  // 1,700,000,000
  EXPECT_EQ(take(32), crypto::testing::to_hex(sample_entry().payload_hash));
  EXPECT_EQ(take(32), crypto::testing::to_hex(sample_parent()));
}

TEST(JournalVectors, HeadSigningBytesFollowTheLayout) {
  const auto bytes = stored("head_signing_bytes.vec");
  const auto hex_text = [](std::string_view text) {
    return crypto::testing::to_hex(base::as_bytes(text));
  };
  EXPECT_EQ(crypto::testing::to_hex(bytes), hex_text(labels::kJournalHeadSigning) + "00000024" +
                                                hex_text(kDrive) + "00000024" + hex_text(kDevice) +
                                                "0000000000000002" +
                                                crypto::testing::to_hex(sample_entry().entry_hash));
}

}  // namespace
}  // namespace tamblorix::sync::testing
