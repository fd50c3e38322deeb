/*
 * Tests journal entries and heads from building to reading back: object type texts, signing and
 * hashing, the sealed payload, and the transport JSON. Building gives a signed record, its JSON
 * form goes to verification together with the expected drive and public key, and an entry's
 * payload opens only with the journal key. Verifying an entry also takes the parent hash it was
 * built on, so build and verify calls must agree on these inputs. Tests that need a damaged record
 * alter a copy of a sample one.
 */
#include "tamblorix/sync/journal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "journal_sample.hpp"
#include "tamblorix/crypto/blake3.hpp"

namespace tamblorix::sync::testing {
namespace {

using journal::JournalObjectType;

TEST(JournalObjectType, ParsesExactlyTheSevenTexts) {
  const std::pair<std::string_view, JournalObjectType> known[] = {
      {"node", JournalObjectType::kNode},         {"version", JournalObjectType::kVersion},
      {"share", JournalObjectType::kShare},       {"device", JournalObjectType::kDevice},
      {"provider", JournalObjectType::kProvider}, {"key", JournalObjectType::kKey},
      {"conflict", JournalObjectType::kConflict},
  };
  for (const auto& [text, type] : known) {
    // Parsing and writing are checked as inverses, because the text is what other devices read.
    EXPECT_EQ(journal::parse_object_type(text), type) << text;
    EXPECT_EQ(journal::as_str(type), text);
  }
  // Near misses: parsing neither trims, folds case nor accepts a prefix, and a miss is an empty
  // optional rather than an error.
  for (std::string_view text : {"", "Node", "NODE", "node ", " node", "nodes", "chunk"}) {
    EXPECT_EQ(journal::parse_object_type(text), std::nullopt) << text;
  }
  // The explicit length 5 keeps the trailing NUL in the view. Built from the literal alone, the
  // view would end at "node" and parse as kNode.
  EXPECT_EQ(journal::parse_object_type(std::string_view("node\0", 5)), std::nullopt);
}

// The real path: a fresh random nonce each time, and every invariant a verifier relies on.
TEST(JournalBuild, EntryHoldsItsInvariants) {
  const auto key = signing_key();
  const auto fields = sample_fields();
  const auto entry = journal::build_entry(key, journal_key(), fields, base::as_bytes(kPlaintext));
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->format_version, 1);
  EXPECT_EQ(entry->drive_id, kDrive);
  EXPECT_EQ(entry->device_id, kDevice);
  EXPECT_EQ(entry->seq, kSeq);
  EXPECT_EQ(entry->object_id, kObject);
  EXPECT_EQ(entry->created_at, kCreatedAt);
  EXPECT_EQ(entry->parent_hash, sample_parent());
  // Sealing adds 40 bytes: the 24-byte nonce stored in front of the ciphertext and 16 more from
  // the AEAD.
  EXPECT_EQ(entry->payload.size(), kPlaintext.size() + 40);
  // The hash covers the sealed bytes, not the plaintext, so it can be checked without the journal
  // key.
  EXPECT_EQ(entry->payload_hash, crypto::blake3::blake3_hash(entry->payload));
  // Each step feeds the next: the payload hash goes into the canonical bytes, the signature covers
  // those bytes, and the entry hash covers the bytes and the signature together. Changing the
  // payload therefore changes the hash that the next entry names as its parent.
  const auto canonical = journal::canonical_bytes_v1(1, fields, entry->payload_hash);
  EXPECT_TRUE(crypto::sign::ed25519_verify(key.public_bytes(), canonical, entry->signature));
  EXPECT_EQ(entry->entry_hash, journal::chain_hash(canonical, entry->signature));

  const auto again = journal::build_entry(key, journal_key(), fields, base::as_bytes(kPlaintext));
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again->payload, entry->payload) << "the nonce must be fresh for every entry";
  EXPECT_EQ(again->open_payload(journal_key()), entry->open_payload(journal_key()));
}

TEST(JournalBuild, ShortJournalKeyFailsAsCrypto) {
  const auto short_key = counting(31, 0x40);
  const auto entry =
      journal::build_entry(signing_key(), short_key, sample_fields(), base::as_bytes(kPlaintext));
  ASSERT_FALSE(entry.has_value());
  EXPECT_EQ(entry.error().code(), "crypto");
  // The outer error says only "crypto"; the cause from the crypto library stays readable inside
  // it.
  ASSERT_TRUE(entry.error().crypto_error().has_value());
  EXPECT_EQ(entry.error().crypto_error()->kind(), crypto::error::ErrorKind::kInvalidKeyLength);
}

TEST(JournalBuild, HeadSignsItsOwnDriveAndFields) {
  const auto key = signing_key();
  const auto hash = sample_entry().entry_hash;
  // Seq 7 differs from the sample's 2, so a head that took its number from the sample would fail
  // here.
  const auto head = journal::build_head(key, kDrive, kDevice, 7, hash);
  EXPECT_EQ(head.format_version, 1);
  EXPECT_EQ(head.device_id, kDevice);
  EXPECT_EQ(head.latest_seq, 7u);
  EXPECT_EQ(head.latest_entry_hash, hash);
  EXPECT_TRUE(crypto::sign::ed25519_verify(
      key.public_bytes(), journal::head_signing_bytes(kDrive, kDevice, 7, hash), head.signature));
  // The drive is part of the signed bytes, so a head copied to another drive does not verify
  // there.
  EXPECT_FALSE(crypto::sign::ed25519_verify(
      key.public_bytes(), journal::head_signing_bytes(kOtherDrive, kDevice, 7, hash),
      head.signature));
}

// The payload is bound to its drive, device and seq: moved anywhere else it does not open.
TEST(JournalPayload, OpensOnlyWhereItWasSealed) {
  const auto entry = sample_entry();
  const auto opened = entry.open_payload(journal_key());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(text_of(*opened), kPlaintext);

  // Each change gets an entry and a key to alter. The last one leaves 39 bytes, one fewer than the
  // 40 that sealing adds even to an empty plaintext, and must give an error like the others.
  const std::pair<const char*, std::function<void(journal::SignedEntry&, base::Bytes&)>> changes[] =
      {
          {"seq", [](auto& e, auto&) { e.seq = 3; }},
          {"drive", [](auto& e, auto&) { e.drive_id = kOtherDrive; }},
          {"device", [](auto& e, auto&) { e.device_id = kOtherDevice; }},
          {"payload byte", [](auto& e, auto&) { e.payload.back() ^= 0x01; }},
          {"key", [](auto&, auto& key) { key[0] ^= 0x01; }},
          {"short payload", [](auto& e, auto&) { e.payload.resize(39); }},
      };
  for (const auto& [what, change] : changes) {
    // Fresh copies for each row, so that a failure comes from this one change and not from an
    // earlier one.
    auto changed = entry;
    auto key = journal_key();
    change(changed, key);
    const auto result = changed.open_payload(key);
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().kind(), error::ErrorKind::kCrypto) << what;
  }
}

TEST(JournalTransport, WritingTwiceGivesTheSameBytes) {
  const auto entry = journal::build_entry(signing_key(), journal_key(), sample_fields(),
                                          base::as_bytes(kPlaintext));
  ASSERT_TRUE(entry.has_value());
  // The nonce is drawn when the entry is built, so writing the built entry adds nothing random.
  EXPECT_EQ(entry->to_transport_json(), entry->to_transport_json());
  const auto head = sample_head();
  EXPECT_EQ(head.to_transport_json(), head.to_transport_json());
}

// Records built or verified here are written back unchanged: what one device publishes, the next
// reads as the same record.
TEST(JournalTransport, VerifyingWhatWasWrittenGivesAnEqualRecord) {
  const auto key = signing_key();
  const auto entry =
      journal::build_entry(key, journal_key(), sample_fields(), base::as_bytes(kPlaintext));
  ASSERT_TRUE(entry.has_value());
  const auto text = entry->to_transport_json();
  ASSERT_TRUE(text.has_value());
  const auto read = journal::verify_entry(*text, kDrive, key.public_bytes(), sample_parent());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, *entry);

  // The head names the entry just built by its seq and hash, as a published head would.
  const auto head = journal::build_head(key, kDrive, kDevice, kSeq, entry->entry_hash);
  const auto head_text = head.to_transport_json();
  ASSERT_TRUE(head_text.has_value());
  const auto read_head = journal::verify_head(*head_text, kDrive, key.public_bytes());
  ASSERT_TRUE(read_head.has_value()) << read_head.error();
  EXPECT_EQ(*read_head, head);
}

// A text that is not UTF-8 cannot be written as JSON; the writer's exception stays inside.
TEST(JournalTransport, TextThatIsNotUtf8FailsToSerialize) {
  auto entry = sample_entry();
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
  entry.object_id = "\xff\xfe";
  const auto text = entry.to_transport_json();
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), error::SyncError::malformed("entry:serialize"));

  auto head = sample_head();
  // 0xc3 opens a two-byte sequence whose second byte is absent, so a cut-off character is refused
  // too.
  head.device_id = "\xc3";
  const auto head_text = head.to_transport_json();
  ASSERT_FALSE(head_text.has_value());
  EXPECT_EQ(head_text.error(), error::SyncError::malformed("head:serialize"));
}

}  // namespace
}  // namespace tamblorix::sync::testing
