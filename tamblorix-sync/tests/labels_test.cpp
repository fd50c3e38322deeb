// Golden vectors: each freezes the labels and the byte layouts by their effect on data every
// device has already written or signed. The files were computed without this code. If one of
// these fails, a label, a layout or the JSON form changed, and no other device can verify or open
// this device's journal any more.
#include "tamblorix/sync/labels.hpp"

#include <gtest/gtest.h>

#include "journal_vectors.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "vector_file.hpp"

namespace tamblorix::sync::testing {
namespace {

using crypto::testing::to_hex;

crypto::testing::VectorFile read(const std::string& name) {
  const auto file = crypto::testing::read_vector_file(
      std::filesystem::path(TAMBLORIX_TEST_DATA_DIR) / "journal" / name,
      {"key", "nonce", "aad", "plaintext"});
  EXPECT_EQ(file.field("expect"), "success") << name;
  return file;
}

// The stored payload: hex, or the text itself for the transport JSON.
base::Bytes stored(const std::string& name) {
  const auto file = read(name);
  if (name.ends_with("-wire")) return base::Bytes(file.payload.begin(), file.payload.end());
  return file.hex_payload();
}

TEST(JournalLabels, TextsAreFrozen) {
  EXPECT_EQ(labels::kJournalHeadSigning, "txjhead/v1");
  EXPECT_EQ(labels::kJournalEntryPurpose, "journal-entry");
  EXPECT_EQ(labels::kDeviceIdentityPurpose, "device-identity");
  EXPECT_EQ(labels::kDeviceNamePurpose, "device-name");
}

TEST(JournalVectors, TodaysBytesEqualTheStoredOnes) {
  for (const auto& [name, value] : journal_vectors()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(to_hex(stored(name)), to_hex(value));
  }
}

// The stored bytes are usable as they are, whatever today's code writes.
TEST(JournalVectors, StoredBytesVerifyAndOpen) {
  const auto key = signing_key();
  EXPECT_TRUE(crypto::sign::ed25519_verify(key.public_bytes(), stored("entry-canonical"),
                                           stored("entry-signature")));
  EXPECT_TRUE(crypto::sign::ed25519_verify(key.public_bytes(), stored("head-signing-bytes"),
                                           stored("head-signature")));

  const auto entry =
      journal::verify_entry(stored("entry-wire"), kDrive, key.public_bytes(), sample_parent());
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(*entry, sample_entry());
  EXPECT_EQ(to_hex(entry->entry_hash), to_hex(stored("entry-hash")));
  EXPECT_EQ(entry->payload, stored("payload-sealed"));
  const auto plaintext = entry->open_payload(journal_key());
  ASSERT_TRUE(plaintext.has_value()) << plaintext.error();
  EXPECT_EQ(text_of(*plaintext), kPlaintext);

  const auto head = journal::verify_head(stored("head-wire"), kDrive, key.public_bytes());
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(*head, sample_head());
}

// The sealed payload opens with the inputs its file names, under today's associated data.
TEST(JournalVectors, SealedPayloadOpensFromItsInputs) {
  const auto file = read("payload-sealed");
  const auto aad = journal::payload_aad(kDrive, kDevice, kSeq);
  EXPECT_EQ(aad.text(), file.field("aad"));
  const auto sealed = file.hex_payload();
  ASSERT_GE(sealed.size(), 40u);
  EXPECT_EQ(base::Bytes(sealed.begin(), sealed.begin() + 24), file.hex_field("nonce"));
  const auto opened = crypto::aead::open_bytes(file.hex_field("key"), aad, sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(text_of(*opened), file.field("plaintext"));
}

// The layout of the canonical bytes, read field by field from the stored vector.
TEST(JournalVectors, CanonicalBytesFollowTheLayout) {
  const auto bytes = stored("entry-canonical");
  ASSERT_EQ(bytes.size(), 2 + 40 + 40 + 8 + 4 + 13 + 4 + 7 + 40 + 8 + 32 + 32);
  std::size_t at = 0;
  const auto take = [&](std::size_t n) {
    const auto hex = to_hex(base::ByteView(bytes).subspan(at, n));
    at += n;
    return hex;
  };
  const auto hex_text = [](std::string_view text) { return to_hex(base::as_bytes(text)); };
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
  EXPECT_EQ(take(32), to_hex(sample_entry().payload_hash));
  EXPECT_EQ(take(32), to_hex(sample_parent()));
}

TEST(JournalVectors, HeadSigningBytesFollowTheLayout) {
  const auto bytes = stored("head-signing-bytes");
  const auto hex_text = [](std::string_view text) { return to_hex(base::as_bytes(text)); };
  EXPECT_EQ(to_hex(bytes), hex_text(labels::kJournalHeadSigning) + "00000024" + hex_text(kDrive) +
                               "00000024" + hex_text(kDevice) + "0000000000000002" +
                               to_hex(sample_entry().entry_hash));
}

}  // namespace
}  // namespace tamblorix::sync::testing
