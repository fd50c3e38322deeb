#pragma once

// Sealing of a version's manifest under the version's content key. The associated data names
// the drive, node and version, so a manifest copied to another version, file or drive fails to
// open. The stored form is nonce (24) || ciphertext || tag (16): the JSON length + 40.

#include <functional>
#include <string_view>

#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/manifest/error.hpp"
#include "tamblorix/manifest/format.hpp"

namespace tamblorix::manifest::seal {

using format::Manifest;
using format::NodeId;
using format::VersionId;

// What an opened manifest may claim: a 64 MiB text (about 330,000 chunk entries) and 32 levels.
inline constexpr crypto::jsonguard::JsonLimits kJsonLimits{.max_bytes = 64ULL << 20,
                                                           .max_depth = 32};

// The manifest purpose label with "drive", "node", "version" and "enc_v" = "1", in this order.
[[nodiscard]] crypto::aad::Aad manifest_aad(std::string_view drive_id, NodeId node_id,
                                            VersionId version_id);

// Validates the manifest (its first failure is returned and nothing is sealed), writes its JSON
// form and seals it under `content_key` (32 bytes) with a fresh random nonce, bound to the
// manifest's own node and version. No size cap here: a manifest past kJsonLimits is sealed,
// and fails to open with kCrypto.
[[nodiscard]] error::Result<crypto::Bytes> seal_manifest(crypto::ByteView content_key,
                                                         std::string_view drive_id,
                                                         const Manifest& manifest);

// seal_manifest for a manifest whose entries come one at a time (import's, as its chunks are
// stored) and are never held together: each entry's text is written at once into the buffer
// that is then sealed where it lies. The manifest sealed is Manifest::build's of the entries
// added, with the head's other members; the bytes are seal_manifest's for it.
class ManifestSealer {
 public:
  // Sized once for about `expected_chunks` entries; more only make the buffer grow.
  ManifestSealer(NodeId node_id, VersionId version_id, std::uint64_t expected_chunks);
  // With every member but the entries, file_size and chunk_count taken from `head`.
  ManifestSealer(const Manifest& head, std::uint64_t expected_chunks);

  // REQUIRES: entries in file order, from index 0.
  void add(const format::ChunkEntry& chunk) { writer_.add(chunk); }
  [[nodiscard]] std::uint64_t count() const { return writer_.count(); }

  // validate's first failure for the whole manifest, else as seal_manifest.
  [[nodiscard]] error::Result<crypto::Bytes> seal(crypto::ByteView content_key,
                                                  std::string_view drive_id) &&;

 private:
  NodeId node_id_;
  VersionId version_id_;
  format::ManifestWriter writer_;
};

// A sealed manifest opened, read and validated, whose entries are read again from its text when
// asked for rather than held as a list: a manifest of many chunks takes its text and no more.
// The text is wiped when this goes.
class OpenedManifest {
 public:
  OpenedManifest(OpenedManifest&& other) noexcept = default;
  OpenedManifest& operator=(OpenedManifest&&) = delete;
  ~OpenedManifest();

  // Every member but the entries: chunks is empty, chunk_count tells how many there are.
  [[nodiscard]] const Manifest& head() const { return head_; }

  // Hands the entries to `take` in file order until it returns false. True when `take` took
  // every entry.
  [[nodiscard]] bool for_each_chunk(
      const std::function<bool(const format::ChunkEntry&)>& take) const;

 private:
  friend error::Result<OpenedManifest> open_manifest_entries(crypto::ByteView, std::string_view,
                                                             NodeId, VersionId, crypto::Bytes&&);
  OpenedManifest(crypto::Bytes buffer, crypto::ByteView text, Manifest head)
      : buffer_(std::move(buffer)), text_(text), head_(std::move(head)) {}

  crypto::Bytes buffer_;
  crypto::ByteView text_;  // inside buffer_, whose storage moves with it
  Manifest head_;
};

// open_manifest with the same outcome on every input, but the entries are not kept: the sealed
// form is decrypted where it lies, read and validated entry by entry, and the entries can then be
// read again one by one.
[[nodiscard]] error::Result<OpenedManifest> open_manifest_entries(crypto::ByteView content_key,
                                                                  std::string_view drive_id,
                                                                  NodeId node_id,
                                                                  VersionId version_id,
                                                                  crypto::Bytes&& sealed);

// Opens a sealed manifest expected to describe `version_id` of `node_id`. A wrong key, another
// drive, node or version, or any altered byte is kCrypto, as is JSON refused by the hardened
// parser; JSON that is no manifest, or names another node or version, is kMalformed; then
// validate's rules apply. The decrypted text is held in wiping memory throughout.
[[nodiscard]] error::Result<Manifest> open_manifest(crypto::ByteView content_key,
                                                    std::string_view drive_id, NodeId node_id,
                                                    VersionId version_id, crypto::ByteView sealed);

// open_manifest of a sealed form the caller gives up: it is decrypted where it lies (a manifest
// of many chunks is not held twice) and wiped before it is released.
[[nodiscard]] error::Result<Manifest> open_manifest(crypto::ByteView content_key,
                                                    std::string_view drive_id, NodeId node_id,
                                                    VersionId version_id, crypto::Bytes&& sealed);

// The steps of open_manifest after decryption: the hardened parse under kJsonLimits, the
// reading of either form, validate, and the node and version check. For callers that hold a
// decrypted text already, and for fuzzing.
[[nodiscard]] error::Result<Manifest> read_manifest(crypto::ByteView json_text, NodeId node_id,
                                                    VersionId version_id);

}  // namespace tamblorix::manifest::seal
