/*
 * Seals a file chunk with its drive, node, version, index and enc_v as associated data, so a chunk
 * presented at another position or version fails to open.
 */
#include "tamblorix/crypto/content.hpp"

#include <string>

#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::crypto::content {

// Opening needs an equal Aad: changing a label or the decimal form of a number (index 12 goes in
// as "12") makes stored chunks unreadable.
aad::Aad chunk_aad(const ChunkFields& fields) {
  return aad::Aad(labels::kFileChunkLabel)
      .field("drive", fields.drive_id)
      .field("node", fields.node_id)
      .field("version", fields.version_id)
      .field("chunk", std::to_string(fields.chunk_index))
      .field("enc_v", std::to_string(fields.enc_v));
}

error::Result<aead::Sealed> seal_chunk(ByteView content_key, const ChunkFields& fields,
                                       ByteView plaintext) {
  return aead::seal(content_key, chunk_aad(fields), plaintext);
}

error::Result<void> seal_chunk_into(ByteView content_key, const ChunkFields& fields,
                                    ByteView plaintext, std::span<std::uint8_t> out) {
  return aead::seal_into(content_key, chunk_aad(fields), plaintext, out);
}

}  // namespace tamblorix::crypto::content
