#include "tamblorix/manifest/seal.hpp"

#include <string>
#include <utility>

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
  const std::string json = TRY(format::to_json(manifest));
  const auto aad = manifest_aad(drive_id, manifest.node_id, manifest.version_id);
  auto sealed = TRY(map_error(crypto::aead::seal(content_key, aad, crypto::as_bytes(json)),
                              ManifestError::from_crypto));
  return std::move(sealed).into_bytes();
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
                                      crypto::ByteView sealed) {
  const auto aad = manifest_aad(drive_id, node_id, version_id);
  // Decrypted into wiping memory: the text is zeroed when it goes, whatever the outcome.
  const auto plaintext = TRY(map_error(crypto::aead::open_secret_bytes(content_key, aad, sealed),
                                       ManifestError::from_crypto));
  return read_manifest(plaintext.span(), node_id, version_id);
}

}  // namespace tamblorix::manifest::seal
