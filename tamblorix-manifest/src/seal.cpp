#include "tamblorix/manifest/seal.hpp"

#include <string>
#include <utility>

#include "reread.hpp"
#include "tamblorix/base/wipe.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/manifest/labels.hpp"

namespace tamblorix::manifest::seal {

using error::ManifestError;
using format::ChunkEntry;

crypto::aad::Aad manifest_aad(std::string_view drive_id, NodeId node_id, VersionId version_id) {
  return crypto::aad::Aad(labels::kManifestPurpose)
      .field("drive", drive_id)
      .field("node", node_id.to_string())
      .field("version", version_id.to_string())
      .field("enc_v", labels::kManifestEncVersion);
}

// The text is written between room for the nonce and room for the tag and sealed where it lies:
// a manifest of many chunks is held once, not as a text and again as its sealed form.
ManifestSealer::ManifestSealer(const Manifest& head, std::uint64_t expected_chunks)
    : node_id_(head.node_id),
      version_id_(head.version_id),
      writer_(head, crypto::aead::kNonceBytes, expected_chunks) {}

ManifestSealer::ManifestSealer(NodeId node_id, VersionId version_id, std::uint64_t expected_chunks)
    : ManifestSealer(Manifest::build(node_id, version_id, {}), expected_chunks) {}

error::Result<crypto::Bytes> ManifestSealer::seal(crypto::ByteView content_key,
                                                  std::string_view drive_id) && {
  auto sealed = TRY(std::move(writer_).finish(crypto::aead::kTagBytes));
  const auto aad = manifest_aad(drive_id, node_id_, version_id_);
  TRY(map_error(crypto::aead::seal_in_place(content_key, aad, sealed), ManifestError::from_crypto));
  return sealed;
}

error::Result<crypto::Bytes> seal_manifest(crypto::ByteView content_key, std::string_view drive_id,
                                           const Manifest& manifest) {
  // The writer checks the entries and takes the count and size from them; the manifest's own
  // claims are checked here.
  TRY(manifest.validate());
  ManifestSealer sealer(manifest, manifest.chunks.size());
  for (const ChunkEntry& chunk : manifest.chunks) sealer.add(chunk);
  return std::move(sealer).seal(content_key, drive_id);
}

namespace {

// The first reading of a decrypted text: the hardened parse under kJsonLimits, the reading of
// either form, validate and the node and version check, with each entry checked as it is read
// and then dropped. The manifest returned has no entries.
error::Result<Manifest> read_head(crypto::ByteView text, NodeId node_id, VersionId version_id) {
  format::EntryChecks checks;
  auto head =
      TRY(format::parse_json(text, kJsonLimits, [&](ChunkEntry&& chunk) { checks.add(chunk); }));
  TRY(checks.result(head.format_version, head.chunk_count, head.file_size));
  if (head.node_id != node_id || head.version_id != version_id) {
    return std::unexpected(ManifestError::malformed());
  }
  return head;
}

// A later reading of a text read_head accepted, handing the entries to `take` until it declines.
bool read_entries(crypto::ByteView text, const std::function<bool(const ChunkEntry&)>& take) {
  bool taking = true;
  // The text passed the hardened scan in read_head; it is not scanned again.
  const auto read = format::reread_json(text, [&](ChunkEntry&& chunk) {
    if (taking) taking = take(chunk);
  });
  return read.has_value() && taking;
}

// The head with its entries read into its list by `for_each` (read_entries' form).
template <class ForEach>
error::Result<Manifest> with_entries(Manifest head, const ForEach& for_each) {
  // Validated: chunk_count is the number of entries, and at most kMaxChunks.
  head.chunks.reserve(static_cast<std::size_t>(head.chunk_count));
  const bool read = for_each([&](const ChunkEntry& chunk) {
    head.chunks.push_back(chunk);
    return true;
  });
  if (!read) return std::unexpected(ManifestError::malformed());
  return head;
}

}  // namespace

OpenedManifest::~OpenedManifest() { base::wipe(buffer_.data(), buffer_.size()); }

bool OpenedManifest::for_each_chunk(const std::function<bool(const ChunkEntry&)>& take) const {
  return read_entries(text_, take);
}

error::Result<OpenedManifest> open_manifest_entries(crypto::ByteView content_key,
                                                    std::string_view drive_id, NodeId node_id,
                                                    VersionId version_id, crypto::Bytes&& sealed) {
  const auto aad = manifest_aad(drive_id, node_id, version_id);
  // Decrypted where it lies; from here on the buffer is wiped before it goes, whatever the
  // outcome: by the opened manifest that takes it, or by its own wiping below.
  OpenedManifest opened(std::move(sealed), {}, Manifest{});
  const auto text = TRY(map_error(crypto::aead::open_in_place(content_key, aad, opened.buffer_),
                                  ManifestError::from_crypto));
  opened.head_ = TRY(read_head(text, node_id, version_id));
  opened.text_ = text;
  return opened;
}

error::Result<Manifest> read_manifest(crypto::ByteView json_text, NodeId node_id,
                                      VersionId version_id) {
  return with_entries(TRY(read_head(json_text, node_id, version_id)),
                      [&](const auto& take) { return read_entries(json_text, take); });
}

error::Result<Manifest> open_manifest(crypto::ByteView content_key, std::string_view drive_id,
                                      NodeId node_id, VersionId version_id,
                                      crypto::Bytes&& sealed) {
  const auto opened =
      TRY(open_manifest_entries(content_key, drive_id, node_id, version_id, std::move(sealed)));
  return with_entries(opened.head(), [&](const auto& take) { return opened.for_each_chunk(take); });
}

error::Result<Manifest> open_manifest(crypto::ByteView content_key, std::string_view drive_id,
                                      NodeId node_id, VersionId version_id,
                                      crypto::ByteView sealed) {
  // Copied into a buffer that is decrypted in place and wiped when it goes.
  return open_manifest(content_key, drive_id, node_id, version_id,
                       crypto::Bytes(sealed.begin(), sealed.end()));
}

}  // namespace tamblorix::manifest::seal
