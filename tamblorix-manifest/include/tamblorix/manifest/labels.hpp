#pragma once

// Fixed texts of the manifest's associated data. Every sealed manifest ever stored depends on
// them: changing one makes every file unreadable, so each is frozen by a golden vector in the
// tests and checked here at compile time.

#include <string_view>

#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::manifest::labels {

// Purpose label of sealed manifests (under a version's content key).
inline constexpr std::string_view kManifestPurpose = "file-manifest";
static_assert(kManifestPurpose.size() == 13, "the manifest purpose label is 13 characters");
static_assert(crypto::labels::is_plain_ascii(kManifestPurpose));

// The manifest encryption format, the "enc_v" field; no other value is written or accepted.
inline constexpr std::string_view kManifestEncVersion = "1";
static_assert(kManifestEncVersion.size() == 1);

// A chunk is sealed under the same content key as its manifest: their labels must differ, or a
// chunk could be presented as a manifest.
consteval bool differs_from_key_labels(std::string_view label) {
  for (std::string_view other : crypto::labels::kKeyLabels) {
    if (other == label) return false;
  }
  return true;
}
static_assert(differs_from_key_labels(kManifestPurpose));

}  // namespace tamblorix::manifest::labels
