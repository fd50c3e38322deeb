#include "tamblorix/manifest/format.hpp"

#include <limits>
#include <utility>

#include "tamblorix/crypto/blake3.hpp"

namespace tamblorix::manifest::format {

using error::ManifestError;

ChunkEntry ChunkEntry::of_stored(std::uint64_t index, ObjectId object_id,
                                 std::uint64_t plaintext_size, crypto::ByteView stored) {
  const auto digest = crypto::blake3::blake3_hash(stored);
  ChunkEntry entry;
  entry.index = index;
  entry.object_id = object_id;
  entry.plaintext_size = plaintext_size;
  entry.ciphertext_size = stored.size();
  entry.ciphertext_hash.assign(digest.begin(), digest.end());
  return entry;
}

Manifest Manifest::build(NodeId node_id, VersionId version_id, std::vector<ChunkEntry> chunks) {
  Manifest manifest;
  manifest.node_id = node_id;
  manifest.version_id = version_id;
  for (const auto& chunk : chunks) {
    if (__builtin_add_overflow(manifest.file_size, chunk.plaintext_size, &manifest.file_size)) {
      manifest.file_size = std::numeric_limits<std::uint64_t>::max();
    }
  }
  manifest.chunk_count = chunks.size();
  manifest.chunks = std::move(chunks);
  manifest.content_key_ref = version_id.to_string();
  return manifest;
}

error::Result<void> Manifest::validate() const {
  if (format_version != kFormatVersion) {
    return std::unexpected(ManifestError::format_version(format_version, kFormatVersion));
  }
  // Before the entries are looked at, so a hostile count costs nothing.
  if (chunk_count > kMaxChunks) {
    return std::unexpected(ManifestError::too_many_chunks(chunk_count, kMaxChunks));
  }
  if (chunk_count != chunks.size()) {
    return std::unexpected(ManifestError::chunk_count(chunk_count, chunks.size()));
  }
  std::uint64_t sum = 0;
  bool overflowed = false;
  for (std::uint64_t i = 0; i < chunks.size(); ++i) {
    const ChunkEntry& chunk = chunks[i];
    if (chunk.index != i) return std::unexpected(ManifestError::chunk_index(i, chunk.index));
    if (chunk.ciphertext_hash.size() != kHashBytes) {
      return std::unexpected(
          ManifestError::hash_length(i, chunk.ciphertext_hash.size(), kHashBytes));
    }
    if (chunk.ciphertext_size < kMinCiphertextSize) {
      return std::unexpected(
          ManifestError::ciphertext_too_short(i, chunk.ciphertext_size, kMinCiphertextSize));
    }
    if (chunk.compression == kCompressionNone) {
      if (chunk.ciphertext_size < chunk.plaintext_size) {
        return std::unexpected(ManifestError::ciphertext_below_plaintext(i, chunk.ciphertext_size,
                                                                         chunk.plaintext_size));
      }
      // Deflate may shrink a chunk below its plaintext size: no size relation to check there.
    } else if (chunk.compression != kCompressionDeflate) {
      return std::unexpected(ManifestError::compression(i));
    }
    overflowed |= __builtin_add_overflow(sum, chunk.plaintext_size, &sum);
  }
  if (overflowed || sum != file_size) {
    return std::unexpected(ManifestError::file_size(file_size, sum, overflowed));
  }
  return {};
}

}  // namespace tamblorix::manifest::format
