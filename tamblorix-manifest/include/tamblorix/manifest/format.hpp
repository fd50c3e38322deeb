#pragma once

// The file-version manifest: one JSON document per file version that lists its chunk objects
// in file order, with the size and ciphertext hash of each, so that a device holding the
// version's content key can rebuild the file from objects alone and tell a missing, swapped or
// altered object. This module is the format only, with no crypto; seal.hpp seals it.
//
// JSON form (written compactly, members in the order of the fields below):
//   {"format_version":1,"node_id":"<uuid>","version_id":"<uuid>","file_size":N,
//    "chunk_count":N,"chunks":[{"index":N,"object_id":"<uuid>","plaintext_size":N,
//    "ciphertext_size":N,"ciphertext_hash":"<base64url>","compression":"none"}...],
//    "mime_type":null,"created_by_device":null,"parent_version":null,
//    "content_key_ref":"<text>","local_meta":null}
// Readers also accept an optional member left out, members of other names (ignored), and a
// manifest or chunk entry given as an array of exactly its 11 (or 6) values in that order.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/manifest/error.hpp"

namespace tamblorix::manifest::format {

using contracts::ids::DeviceId;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::VersionId;

// The only manifest format there is.
inline constexpr std::uint16_t kFormatVersion = 1;
// More entries than this are refused before any entry is looked at.
inline constexpr std::uint64_t kMaxChunks = 4'194'304;
// A plain BLAKE3 digest of the stored object.
inline constexpr std::size_t kHashBytes = 32;
// The Poly1305 tag: no sealed chunk can be shorter.
inline constexpr std::uint64_t kMinCiphertextSize = 16;

inline constexpr std::string_view kCompressionNone = "none";
inline constexpr std::string_view kCompressionDeflate = "deflate";

struct ChunkEntry {
  std::uint64_t index = 0;  // position in the file, from 0
  ObjectId object_id;       // the object holding the sealed chunk
  std::uint64_t plaintext_size = 0;
  std::uint64_t ciphertext_size = 0;  // the stored object: nonce, ciphertext, tag
  crypto::Bytes ciphertext_hash;      // BLAKE3 of the stored object; 32 bytes when valid
  std::string compression{kCompressionNone};

  // The entry of a chunk stored as `stored` (the byte form of its sealed value): its size and
  // BLAKE3 digest are taken from those bytes. Compression "none".
  [[nodiscard]] static ChunkEntry of_stored(std::uint64_t index, ObjectId object_id,
                                            std::uint64_t plaintext_size, crypto::ByteView stored);

  friend bool operator==(const ChunkEntry&, const ChunkEntry&) = default;
};

struct Manifest {
  std::uint16_t format_version = kFormatVersion;
  NodeId node_id;
  VersionId version_id;
  std::uint64_t file_size = 0;    // sum of the chunks' plaintext sizes
  std::uint64_t chunk_count = 0;  // chunks.size()
  std::vector<ChunkEntry> chunks;
  std::optional<std::string> mime_type;
  std::optional<DeviceId> created_by_device;
  std::optional<VersionId> parent_version;
  std::string content_key_ref;  // names the key the chunks are sealed under
  std::optional<nlohmann::json> local_meta;

  // A version's manifest as import writes it: format 1, file_size and chunk_count taken from
  // the entries (a sum past 64 bits saturates, and validate then refuses it), the content key
  // named by the version id, every optional member empty.
  [[nodiscard]] static Manifest build(NodeId node_id, VersionId version_id,
                                      std::vector<ChunkEntry> chunks);

  // The rules in this order, returning the first that fails:
  //   format_version is 1; chunk_count is at most kMaxChunks; chunk_count equals the entries;
  //   for each entry in order: index equals its position, the hash is 32 bytes, the ciphertext
  //   is at least 16 bytes, then compression "none" needs ciphertext_size >= plaintext_size,
  //   "deflate" nothing, any other text (compared exactly) fails;
  //   finally the plaintext sizes add up to file_size without overflowing 64 bits.
  [[nodiscard]] error::Result<void> validate() const;

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// validate's rules for a manifest whose entries are not held together: the entries are given
// one at a time in file order, and result() then returns what validate returns for the whole
// manifest.
class EntryChecks {
 public:
  // Entries after a failure are only counted.
  void add(const ChunkEntry& chunk);
  [[nodiscard]] bool failed() const { return failure_.has_value(); }
  [[nodiscard]] std::uint64_t count() const { return count_; }
  // The plaintext sizes added up, saturated when they overflow 64 bits (as build does).
  [[nodiscard]] std::uint64_t file_size() const;
  // The rules in validate's order, with the head's values against the entries given.
  [[nodiscard]] error::Result<void> result(std::uint16_t format_version, std::uint64_t chunk_count,
                                           std::uint64_t file_size) const;

 private:
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  bool overflowed_ = false;
  std::optional<error::ManifestError> failure_;
};

// The JSON text above, byte for byte. Fails with kSerialize when a text member is not valid
// UTF-8. Does not validate.
[[nodiscard]] error::Result<std::string> to_json(const Manifest& manifest);

// The JSON text written entry by entry, for a manifest whose entries are never held together:
// each entry's text goes into the buffer as it is added. file_size and chunk_count come before
// the entries in the text but are known only at the end, so the entries are written behind room
// for the members before them and moved up once, when the writer finishes. The text is to_json's
// for Manifest::build's manifest of the same entries, with the head's other members.
class ManifestWriter {
 public:
  // `head` gives every member but the entries, file_size and chunk_count, which are taken from
  // the entries added. The buffer keeps `room_before` bytes in front of the text and is sized
  // once for about `expected_chunks` entries (more only make it grow).
  ManifestWriter(const Manifest& head, std::size_t room_before, std::uint64_t expected_chunks);

  // The next entry in file order, checked by validate's rules; after a failure nothing more is
  // written.
  void add(const ChunkEntry& chunk);
  [[nodiscard]] std::uint64_t count() const { return checks_.count(); }

  // The buffer: `room_before` bytes, the text, `room_after` zero bytes. Fails as validate (and
  // then as to_json) would for the whole manifest.
  [[nodiscard]] error::Result<crypto::Bytes> finish(std::size_t room_after) &&;

 private:
  Manifest head_;
  std::optional<std::string> tail_;  // the text after the entries; empty when it cannot be written
  std::size_t room_before_;
  EntryChecks checks_;
  crypto::Bytes out_;
};

// Reads either accepted form from a parsed value. Identifiers are read with the UUID parser,
// the hash as strict unpadded base64url, integers must be non-negative JSON integers within
// the field's width. Anything else is kMalformed. Does not validate.
[[nodiscard]] error::Result<Manifest> from_json(const nlohmann::json& value);

// The hardened parse of `text` under `limits` (a refusal is kCrypto) and then from_json, with
// the same outcome, but read from the parser's events: no value tree of the text is built, so
// reading takes about the manifest's own size beyond the text. Does not validate.
[[nodiscard]] error::Result<Manifest> parse_json(crypto::ByteView text,
                                                 const crypto::jsonguard::JsonLimits& limits);

// parse_json for a manifest whose entries are not to be held together: each entry is handed to
// `take` once it has been read whole, in text order, and the manifest returned has none. On a
// refusal `take` may have seen the entries before the fault. Does not validate.
using TakeEntry = std::function<void(ChunkEntry&&)>;
[[nodiscard]] error::Result<Manifest> parse_json(crypto::ByteView text,
                                                 const crypto::jsonguard::JsonLimits& limits,
                                                 const TakeEntry& take);

}  // namespace tamblorix::manifest::format
