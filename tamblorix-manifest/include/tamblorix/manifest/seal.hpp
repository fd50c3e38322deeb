#pragma once

// Sealing of a version's manifest under the version's content key. The associated data names
// the drive, node and version, so a manifest copied to another version, file or drive fails to
// open. The stored form is nonce (24) || ciphertext || tag (16): the JSON length + 40.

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
