#pragma once

// The associated data of the key hierarchy's wrapped keys: one place builds each, so the
// envelope, the keyring and their golden tests cannot drift apart.

#include <string_view>

#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::crypto::key_aad {

// A key envelope of the given type (its text) for the drive; version is always 1.
[[nodiscard]] inline aad::Aad envelope(std::string_view envelope_type, std::string_view drive_id) {
  return aad::Aad(labels::kKeyEnvelopeLabel)
      .field("envelope_type", envelope_type)
      .field("drive", drive_id)
      .field("version", "1");
}

[[nodiscard]] inline aad::Aad domain_key(std::string_view drive_id, std::string_view domain) {
  return aad::Aad(labels::kDomainKeyLabel).field("drive", drive_id).field("domain", domain);
}

[[nodiscard]] inline aad::Aad node_key(std::string_view drive_id, std::string_view node_id) {
  return aad::Aad(labels::kNodeKeyLabel).field("drive", drive_id).field("node", node_id);
}

[[nodiscard]] inline aad::Aad content_key(std::string_view drive_id, std::string_view node_id,
                                          std::string_view version_id) {
  return aad::Aad(labels::kContentKeyLabel)
      .field("drive", drive_id)
      .field("node", node_id)
      .field("version", version_id);
}

}  // namespace tamblorix::crypto::key_aad
