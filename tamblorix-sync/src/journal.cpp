/*
 * Builds signed journal entries and signed heads, and fixes the exact bytes that are signed and
 * hashed. For an entry the payload is encrypted first, its ciphertext hashed, and that hash placed
 * with the other fields in a canonical byte string. The string is signed, and a hash over string
 * and signature becomes the entry hash. A following entry names that hash as its parent, which
 * links a device's entries into a chain. Opening a payload rebuilds the same additional data from
 * the entry's own fields.
 */
#include "tamblorix/sync/journal.hpp"

#include <array>
#include <string>
#include <utility>

#include "journal_detail.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/rng.hpp"
#include "tamblorix/sync/labels.hpp"

namespace tamblorix::sync::journal {
namespace {

// The position is the enumerator's value, used by as_str and in reverse by parse_object_type.
// These texts are part of the signed bytes, so altering one would invalidate existing signatures.
constexpr std::array<std::string_view, 7> kObjectTypeTexts = {
    "node", "version", "share", "device", "provider", "key", "conflict",
};

// Room for a node entry with 36-character ids, so the usual entry needs no reallocation.
constexpr std::size_t kCanonicalReserve = 192;
constexpr std::size_t kHeadSigningReserve = 96;

// Writes the lowest width bytes, highest first: 258 with width 2 gives 01 02, with width 4 gives
// 00 00 01 02. Bits above the width are dropped.
void put_be(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Texts travel as a 4-byte big-endian length and their bytes. No text of an entry comes near
// 4 GiB (a transport object is at most 1 MiB), so the length always fits.
void put_text(Bytes& out, std::string_view text) {
  put_be(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

void put_bytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

std::string_view as_str(JournalObjectType type) {
  return kObjectTypeTexts[static_cast<std::size_t>(type)];
}

// The match is exact, including case; an unknown text gives no value instead of a default type.
std::optional<JournalObjectType> parse_object_type(std::string_view text) {
  for (std::size_t i = 0; i < kObjectTypeTexts.size(); ++i) {
    if (kObjectTypeTexts[i] == text) return static_cast<JournalObjectType>(i);
  }
  return std::nullopt;
}

// Field order and widths are part of the signed format, so a change here breaks verification of
// existing entries. Length prefixes keep neighbouring texts apart: "ab" then "c" differs from "a"
// then "bc". The two hashes have a fixed size and need no prefix.
Bytes canonical_bytes_v1(std::uint16_t format_version, const EntryFields& fields,
                         const Hash& payload_hash) {
  Bytes out;
  out.reserve(kCanonicalReserve);
  put_be(out, format_version, 2);
  put_text(out, fields.drive_id);
  put_text(out, fields.device_id);
  put_be(out, fields.seq, 8);
  put_text(out, contracts::enums::as_str(fields.operation));
  put_text(out, as_str(fields.object_type));
  put_text(out, fields.object_id);
  put_be(out, fields.created_at, 8);
  put_bytes(out, payload_hash);
  put_bytes(out, fields.parent_hash);
  return out;
}

Bytes head_signing_bytes(std::string_view drive_id, std::string_view device_id,
                         std::uint64_t latest_seq, const Hash& latest_entry_hash) {
  Bytes out;
  out.reserve(kHeadSigningReserve);
  // The label comes first, so that a head signature is made over bytes marked as belonging to a
  // head.
  put_bytes(out, base::as_bytes(labels::kJournalHeadSigning));
  put_text(out, drive_id);
  put_text(out, device_id);
  put_be(out, latest_seq, 8);
  put_bytes(out, latest_entry_hash);
  return out;
}

// Includes the signature, so the hash that the next entry refers to covers the signature as well
// as the fields.
Hash chain_hash(ByteView canonical, const Signature& signature) {
  crypto::blake3::StreamingHasher hasher;
  hasher.update(canonical);
  hasher.update(signature);
  return hasher.finalize();
}

// Binds a payload to its place in the journal: moved to another drive, device or sequence number,
// it no longer decrypts. The number goes in as decimal text, so 12 becomes "12".
crypto::aad::Aad payload_aad(std::string_view drive_id, std::string_view device_id,
                             std::uint64_t seq) {
  return crypto::aad::Aad(labels::kJournalEntryPurpose)
      .field("drive", drive_id)
      .field("device", device_id)
      .field("seq", std::to_string(seq));
}

// The nonce is the caller's responsibility: it must not be used twice with the same key, or the
// encryption loses its protection.
Result<SignedEntry> detail::build_entry_with_nonce(const crypto::sign::Ed25519KeyPair& signing_key,
                                                   ByteView journal_key, const EntryFields& fields,
                                                   ByteView plaintext,
                                                   const crypto::aead::Nonce& nonce) {
  const auto aad = payload_aad(fields.drive_id, fields.device_id, fields.seq);
  auto sealed = TRY(map_error(crypto::aead::seal_with_nonce(journal_key, aad, plaintext, nonce),
                              SyncError::from_crypto));

  SignedEntry entry;
  entry.drive_id = fields.drive_id;
  entry.device_id = fields.device_id;
  entry.seq = fields.seq;
  entry.operation = fields.operation;
  entry.object_type = fields.object_type;
  entry.object_id = fields.object_id;
  entry.created_at = fields.created_at;
  entry.payload = std::move(sealed).into_bytes();
  // Hashes the encrypted payload, so the hash can be checked without the journal key. It must be
  // ready before the canonical bytes are built.
  entry.payload_hash = crypto::blake3::blake3_hash(entry.payload);
  entry.parent_hash = fields.parent_hash;
  const Bytes canonical = canonical_bytes_v1(entry.format_version, fields, entry.payload_hash);
  // Signature before entry hash, because the hash takes the signature in.
  entry.signature = signing_key.sign(canonical);
  entry.entry_hash = chain_hash(canonical, entry.signature);
  return entry;
}

Result<SignedEntry> build_entry(const crypto::sign::Ed25519KeyPair& signing_key,
                                ByteView journal_key, const EntryFields& fields,
                                ByteView plaintext) {
  // Draws a fresh random nonce for each entry.
  return detail::build_entry_with_nonce(signing_key, journal_key, fields, plaintext,
                                        crypto::rng::random_array<crypto::aead::kNonceBytes>());
}

// Signs a statement of how far a device's journal reaches. The drive id is signed but not set in
// the head here, so a verifier has to supply it.
HeadObject build_head(const crypto::sign::Ed25519KeyPair& signing_key, std::string_view drive_id,
                      std::string_view device_id, std::uint64_t latest_seq,
                      const Hash& latest_entry_hash) {
  HeadObject head;
  head.device_id = device_id;
  head.latest_seq = latest_seq;
  head.latest_entry_hash = latest_entry_hash;
  head.signature =
      signing_key.sign(head_signing_bytes(drive_id, device_id, latest_seq, latest_entry_hash));
  return head;
}

// Gives back the fields in the form canonical_bytes_v1 takes, so the signed bytes can be rebuilt
// from a stored entry together with its payload hash.
EntryFields SignedEntry::fields() const {
  return EntryFields{
      .drive_id = drive_id,
      .device_id = device_id,
      .seq = seq,
      .operation = operation,
      .object_type = object_type,
      .object_id = object_id,
      .created_at = created_at,
      .parent_hash = parent_hash,
  };
}

// Fails with a crypto error if the key is wrong or if the drive, device, seq or payload has
// changed since sealing. It does not check the signature or the hashes.
Result<Bytes> SignedEntry::open_payload(ByteView journal_key) const {
  return map_error(
      crypto::aead::open_bytes(journal_key, payload_aad(drive_id, device_id, seq), payload),
      SyncError::from_crypto);
}

}  // namespace tamblorix::sync::journal
