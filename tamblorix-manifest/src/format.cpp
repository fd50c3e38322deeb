/*
 * Derives what a manifest states about its chunks and checks those statements. The rules live in
 * EntryChecks alone: validate feeds it the held entries, so a caller that adds entries one at a
 * time gets the same verdict. add must see the entries in file order, and result gives the whole
 * manifest's verdict only after the last one.
 */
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
    // An overflowing add stores the wrapped sum, so it is replaced by the maximum. Later chunks
    // cannot bring it down again: a size of 5 wraps to 4 and is reset, a size of 0 changes
    // nothing.
    if (__builtin_add_overflow(manifest.file_size, chunk.plaintext_size, &manifest.file_size)) {
      manifest.file_size = std::numeric_limits<std::uint64_t>::max();
    }
  }
  // Must be read before the list is moved from on the next line.
  manifest.chunk_count = chunks.size();
  manifest.chunks = std::move(chunks);
  manifest.content_key_ref = version_id.to_string();
  return manifest;
}

error::Result<void> Manifest::validate() const {
  EntryChecks checks;
  for (const ChunkEntry& chunk : chunks) checks.add(chunk);
  return checks.result(format_version, chunk_count, file_size);
}

void EntryChecks::add(const ChunkEntry& chunk) {
  // Counted even after a failure, because result compares the declared count with all entries
  // given.
  const std::uint64_t i = count_++;
  if (failure_) return;
  // Catches gaps, duplicates and reordering alike: indexes 0, 2 fail at position 1.
  if (chunk.index != i) {
    failure_ = ManifestError::chunk_index(i, chunk.index);
  } else if (chunk.ciphertext_hash.size() != kHashBytes) {
    failure_ = ManifestError::hash_length(i, chunk.ciphertext_hash.size(), kHashBytes);
  } else if (chunk.ciphertext_size < kMinCiphertextSize) {
    failure_ = ManifestError::ciphertext_too_short(i, chunk.ciphertext_size, kMinCiphertextSize);
  } else if (chunk.compression == kCompressionNone) {
    if (chunk.ciphertext_size < chunk.plaintext_size) {
      failure_ =
          ManifestError::ciphertext_below_plaintext(i, chunk.ciphertext_size, chunk.plaintext_size);
    }
    // Deflate may shrink a chunk below its plaintext size: no size relation to check there.
  } else if (chunk.compression != kCompressionDeflate) {
    failure_ = ManifestError::compression(i);
  }
  // The flag is sticky because sum_ wraps and later adds look normal. A failed entry is not
  // summed, which is harmless as result returns the failure before it looks at the sum.
  if (!failure_) overflowed_ |= __builtin_add_overflow(sum_, chunk.plaintext_size, &sum_);
}

std::uint64_t EntryChecks::file_size() const {
  return overflowed_ ? std::numeric_limits<std::uint64_t>::max() : sum_;
}

error::Result<void> EntryChecks::result(std::uint16_t format_version, std::uint64_t chunk_count,
                                        std::uint64_t file_size) const {
  if (format_version != kFormatVersion) {
    return std::unexpected(ManifestError::format_version(format_version, kFormatVersion));
  }
  // Before the entries' own rules, so a hostile count is the failure named.
  if (chunk_count > kMaxChunks) {
    return std::unexpected(ManifestError::too_many_chunks(chunk_count, kMaxChunks));
  }
  if (chunk_count != count_)
    return std::unexpected(ManifestError::chunk_count(chunk_count, count_));
  // Held back until the counts agree: with three entries, a bad second one and a declared count of
  // 4, the count is what gets reported.
  if (failure_) return std::unexpected(*failure_);
  // The flag is tested as well because a wrapped sum can match by chance: sizes 2^64-1 and 2 leave
  // 1, which would equal a declared file size of 1.
  if (overflowed_ || sum_ != file_size) {
    return std::unexpected(ManifestError::file_size(file_size, sum_, overflowed_));
  }
  return {};
}

}  // namespace tamblorix::manifest::format
