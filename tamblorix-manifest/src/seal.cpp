#include "tamblorix/manifest/seal.hpp"

#include <string>
#include <utility>

#include "tamblorix/base/wipe.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/manifest/labels.hpp"

namespace tamblorix::manifest::seal {

using error::ManifestError;

crypto::aad::Aad manifest_aad(std::string_view drive_id, NodeId node_id, VersionId version_id) {
  return crypto::aad::Aad(labels::kManifestPurpose)
      .field("drive", drive_id)
      .field("node", node_id.to_string())
      .field("version", version_id.to_string())
      .field("enc_v", labels::kManifestEncVersion);
}

error::Result<crypto::Bytes> seal_manifest(crypto::ByteView content_key, std::string_view drive_id,
                                           const Manifest& manifest) {
  TRY(manifest.validate());
  // The text is written between room for the nonce and room for the tag and sealed where it
  // lies: a manifest of many chunks is held once, not as a text and again as its sealed form.
  crypto::Bytes sealed(crypto::aead::kNonceBytes);
  TRY(format::append_json(manifest, sealed, crypto::aead::kTagBytes));
  sealed.resize(sealed.size() + crypto::aead::kTagBytes);
  const auto aad = manifest_aad(drive_id, manifest.node_id, manifest.version_id);
  TRY(map_error(crypto::aead::seal_in_place(content_key, aad, sealed),
                ManifestError::from_crypto));
  return sealed;
}

error::Result<Manifest> read_manifest(crypto::ByteView json_text, NodeId node_id,
                                      VersionId version_id) {
  auto manifest = TRY(format::parse_json(json_text, kJsonLimits));
  TRY(manifest.validate());
  if (manifest.node_id != node_id || manifest.version_id != version_id) {
    return std::unexpected(ManifestError::malformed());
  }
  return manifest;
}

error::Result<Manifest> open_manifest(crypto::ByteView content_key, std::string_view drive_id,
                                      NodeId node_id, VersionId version_id,
                                      crypto::Bytes&& sealed) {
  const auto aad = manifest_aad(drive_id, node_id, version_id);
  // Decrypted where it lies, and wiped before the buffer goes, whatever the outcome.
  crypto::Bytes buffer = std::move(sealed);
  const struct Wipe {
    crypto::Bytes& bytes;
    ~Wipe() { base::wipe(bytes.data(), bytes.size()); }
  } wipe{buffer};
  const auto plaintext = TRY(map_error(crypto::aead::open_in_place(content_key, aad, buffer),
                                       ManifestError::from_crypto));
  return read_manifest(plaintext, node_id, version_id);
}

error::Result<Manifest> open_manifest(crypto::ByteView content_key, std::string_view drive_id,
                                      NodeId node_id, VersionId version_id,
                                      crypto::ByteView sealed) {
  const auto aad = manifest_aad(drive_id, node_id, version_id);
  // Decrypted into wiping memory: the text is zeroed when it goes, whatever the outcome.
  const auto plaintext = TRY(map_error(crypto::aead::open_secret_bytes(content_key, aad, sealed),
                                       ManifestError::from_crypto));
  return read_manifest(plaintext.span(), node_id, version_id);
}

}  // namespace tamblorix::manifest::seal
