#pragma once

// The journal of a device: an append-only chain of signed entries, one per local change, each
// bound to its predecessor by hash, and one signed head per device naming its latest entry. This
// module defines the two records, the exact bytes that are hashed and signed, the sealing of an
// entry's payload, their transport JSON and the verifiers that turn untrusted transport bytes
// back into records. It keeps no state and does no I/O.
//
// The canonical bytes, the head-signing bytes and the order of the verifiers' checks are the
// contract with every other device of the drive: none of them may change within format 1.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::sync::journal {

using base::Bytes;
using base::ByteView;
using contracts::enums::OperationType;
using error::Result;
using error::SyncError;

inline constexpr std::uint16_t kFormatVersion = 1;
inline constexpr std::size_t kHashBytes = 32;
inline constexpr std::size_t kSignatureBytes = crypto::sign::kSignatureBytes;
// Limits of the transport texts, enforced by the verifiers as JSON limits.
inline constexpr std::uint64_t kMaxEntryBytes = 1'048'576;
inline constexpr std::uint64_t kMaxHeadBytes = 65'536;
inline constexpr std::uint64_t kMaxJsonDepth = 8;

using Hash = std::array<std::uint8_t, kHashBytes>;
using Signature = crypto::sign::Ed25519Signature;

// The kind of object an entry is about, in this order.
enum class JournalObjectType : std::uint8_t {
  kNode,
  kVersion,
  kShare,
  kDevice,
  kProvider,
  kKey,
  kConflict,
};

// "node", "version", "share", "device", "provider", "key", "conflict".
[[nodiscard]] std::string_view as_str(JournalObjectType type);
// The type whose text is exactly `text` (case-sensitive), or nothing.
[[nodiscard]] std::optional<JournalObjectType> parse_object_type(std::string_view text);

// The fields of an entry that its writer chooses; the texts are borrowed. Ids are lowercase
// hyphenated UUID texts; the parent hash is the entry hash of the same device's entry seq - 1,
// all zero for seq 1.
struct EntryFields {
  std::string_view drive_id;
  std::string_view device_id;
  std::uint64_t seq = 0;
  OperationType operation{};
  JournalObjectType object_type{};
  std::string_view object_id;
  std::uint64_t created_at = 0;
  Hash parent_hash{};
};

// One journal entry. Every entry this module returns holds: payload_hash = BLAKE3(payload);
// entry_hash = BLAKE3(canonical bytes || signature); the signature verifies under the writer's
// key; seq >= 1; seq 1 has the all-zero parent.
struct SignedEntry {
  std::uint16_t format_version = kFormatVersion;
  std::string drive_id;
  std::string device_id;
  std::uint64_t seq = 0;
  OperationType operation{};
  JournalObjectType object_type{};
  std::string object_id;
  std::uint64_t created_at = 0;
  Bytes payload;  // sealed: nonce (24) || ciphertext || tag (16)
  Hash payload_hash{};
  Hash parent_hash{};
  Signature signature{};
  Hash entry_hash{};

  // Views of the entry's own fields; valid while the entry lives unchanged.
  [[nodiscard]] EntryFields fields() const;

  // The plaintext payload, opened under the drive's sync-journal key with the associated data
  // of this entry's own drive, device and seq. Any failure (wrong key, altered bytes, another
  // drive, device or seq) is `crypto`.
  [[nodiscard]] Result<Bytes> open_payload(ByteView journal_key) const;

  // The compact transport JSON, members in their fixed order; the same entry always gives the
  // same bytes. A failure of the JSON writer (a text that is not UTF-8) is malformed
  // "entry:serialize".
  [[nodiscard]] Result<Bytes> to_transport_json() const;

  friend bool operator==(const SignedEntry&, const SignedEntry&) = default;
};

// The signed head of one device's journal. It carries no drive id: the drive id is inside the
// signed bytes, so a head verifies only against the drive it was made for.
struct HeadObject {
  std::uint16_t format_version = kFormatVersion;
  std::string device_id;
  std::uint64_t latest_seq = 0;
  Hash latest_entry_hash{};
  Signature signature{};

  // As SignedEntry::to_transport_json; the failure is malformed "head:serialize".
  [[nodiscard]] Result<Bytes> to_transport_json() const;

  friend bool operator==(const HeadObject&, const HeadObject&) = default;
};

// The only bytes an entry's signature covers: big-endian integers, each text as a 4-byte
// big-endian length and its UTF-8 bytes, in the order format version (2 bytes), drive id,
// device id, seq (8), operation, object type, object id, created at (8), payload hash (32),
// parent hash (32); nothing else.
[[nodiscard]] Bytes canonical_bytes_v1(std::uint16_t format_version, const EntryFields& fields,
                                       const Hash& payload_hash);

// What a head's signature covers: the journal-head signing label (raw), the drive id and the
// device id (each after a 4-byte big-endian length), latest seq (8 bytes big-endian), latest
// entry hash (32).
[[nodiscard]] Bytes head_signing_bytes(std::string_view drive_id, std::string_view device_id,
                                       std::uint64_t latest_seq, const Hash& latest_entry_hash);

// BLAKE3(canonical || signature): an entry's hash, which its successor names as its parent.
[[nodiscard]] Hash chain_hash(ByteView canonical, const Signature& signature);

// The associated data of an entry's payload: the journal-entry purpose label and the fields
// "drive", "device" and "seq" (decimal, no leading zeros), in that order.
[[nodiscard]] crypto::aad::Aad payload_aad(std::string_view drive_id, std::string_view device_id,
                                           std::uint64_t seq);

// Seals `plaintext` under the sync-journal key with a fresh random nonce, hashes, signs and
// chains a new entry of format 1. Fails only when sealing fails (`crypto`, e.g. a key that is not
// 32 bytes).
[[nodiscard]] Result<SignedEntry> build_entry(const crypto::sign::Ed25519KeyPair& signing_key,
                                              ByteView journal_key, const EntryFields& fields,
                                              ByteView plaintext);

// A head of format 1 signed over head_signing_bytes.
[[nodiscard]] HeadObject build_head(const crypto::sign::Ed25519KeyPair& signing_key,
                                    std::string_view drive_id, std::string_view device_id,
                                    std::uint64_t latest_seq, const Hash& latest_entry_hash);

// Reads untrusted transport bytes of an entry of the drive `drive_id`, written by the holder of
// `public_key` (as stored for that device; a key that is not 32 bytes fails the signature check)
// after the entry whose hash is `expected_parent`. The checks run in a fixed order and the first
// failure is returned; no partly read entry ever leaves:
//   malformed "entry:json"             not JSON within 1 MiB and depth 8, or a repeated member
//   malformed "entry:fields"           not an object of exactly the 13 transport members
//   malformed "entry:shape"            a member of the wrong JSON type, "v" outside 0..65535,
//                                      "seq" or "createdAt" not an integer in 0..2^63-1
//   malformed "entry:format_version"   "v" is not 1
//   malformed "entry:seq_zero"         "seq" is 0
//   malformed "entry:foreign_drive"    "driveId" is not `drive_id`, byte for byte
//   unknown_operation (device, seq)    "op" names no operation
//   malformed "entry:object_type"      "objectType" names no object type
//   malformed "entry:payload_b64"      "payload" is not unpadded base64url
//   malformed "entry:payload_hash_b64", "entry:parent_hash_b64", "entry:entry_hash_b64"
//                                      the hash does not decode to exactly 32 bytes
//   malformed "entry:signature_b64"    "signature" does not decode
//   malformed "entry:signature_length" it is not 64 bytes
//   chain_broken (device, 1)           seq 1 with a parent that is not all zero
//   signature_invalid (device, seq)    the signature does not verify under `public_key`
//   entry_hash_mismatch (device, seq)  "entryHash" is not the chain hash
//   chain_broken (device, seq)         the parent is not `expected_parent`
//   payload_hash_mismatch (device, seq) "payloadHash" is not BLAKE3 of the payload
// "seq" and "createdAt" stop at 2^63 - 1 because the catalogue stores them as signed 64-bit
// integers: a larger value would come back changed and then look like a different entry.
[[nodiscard]] Result<SignedEntry> verify_entry(ByteView bytes, std::string_view drive_id,
                                               ByteView public_key, const Hash& expected_parent);
// verify_entry in its two parts, the first of which does not need the entry before (so that
// several entries' signatures can be checked at once): every check above up to
// entry_hash_mismatch, then chain_broken and payload_hash_mismatch. Safe on any thread.
[[nodiscard]] Result<SignedEntry> verify_entry_unlinked(ByteView bytes, std::string_view drive_id,
                                                        ByteView public_key);
[[nodiscard]] Result<void> verify_link(const SignedEntry& entry, const Hash& expected_parent);

// Reads untrusted transport bytes of a head, in this order:
//   malformed "head:json"              not JSON within 64 KiB and depth 8, or a repeated member
//   malformed "head:fields"            not an object of exactly the 5 transport members
//   malformed "head:shape"             wrong JSON types, "v" outside 0..65535, "latestSeq" not
//                                      an integer in 0..2^63-1
//   malformed "head:format_version"    "v" is not 1
//   malformed "head:hash_b64"          "latestEntryHash" does not decode to exactly 32 bytes
//   malformed "head:signature_b64"     "signature" does not decode
//   malformed "head:signature_length"  it is not 64 bytes
//   head_invalid (device)              the signature over head_signing_bytes with `drive_id`
//                                      does not verify under `public_key`
// The head's device id is not compared with anything: that is the caller's check.
[[nodiscard]] Result<HeadObject> verify_head(ByteView bytes, std::string_view drive_id,
                                             ByteView public_key);

}  // namespace tamblorix::sync::journal
