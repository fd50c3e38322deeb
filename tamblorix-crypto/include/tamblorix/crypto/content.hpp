#pragma once

// Sealing of file chunks under their version's content key. The associated data binds a
// sealed chunk to its drive, node, version, position and format, so chunks cannot be swapped,
// reordered or moved to another file. Open a chunk with aead::open_bytes (or open) and the same
// chunk_aad.

#include <cstdint>
#include <string_view>

#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"

namespace tamblorix::crypto::content {

// The chunk encryption format that import writes.
inline constexpr std::uint16_t kChunkFormatVersion = 1;

// The five values of a chunk's associated data. Identifiers in hyphenated lowercase form.
struct ChunkFields {
  std::string_view drive_id;
  std::string_view node_id;
  std::string_view version_id;
  std::uint64_t chunk_index = 0;
  std::uint16_t enc_v = kChunkFormatVersion;
};

// The file-chunk label with "drive", "node", "version", "chunk" and "enc_v", in this order;
// numbers in plain decimal.
[[nodiscard]] aad::Aad chunk_aad(const ChunkFields& fields);

// The chunk sealed under the content key with a fresh random nonce.
[[nodiscard]] error::Result<aead::Sealed> seal_chunk(ByteView content_key,
                                                     const ChunkFields& fields, ByteView plaintext);
// The same, written into `out` of exactly plaintext.size() + 40 bytes (aead::seal_into).
[[nodiscard]] error::Result<void> seal_chunk_into(ByteView content_key, const ChunkFields& fields,
                                                  ByteView plaintext, std::span<std::uint8_t> out);

}  // namespace tamblorix::crypto::content
