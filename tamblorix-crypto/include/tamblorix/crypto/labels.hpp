#pragma once

// Fixed texts that enter associated data and key derivations. They are part of every sealed
// value and derived key ever written: changing one makes all existing data unreadable, so each
// is frozen by a golden vector in the tests and checked here at compile time.

#include <cstddef>
#include <span>
#include <string_view>

namespace tamblorix::crypto::labels {

// Printable ASCII without the associated-data separators, so a label can never be confused
// with the structure that follows it.
consteval bool is_plain_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x21 || c > 0x7e || c == '|' || c == '=' || c == '%') return false;
  }
  return !text.empty();
}

// Starts every associated-data text; names the format and its version 1.
inline constexpr std::string_view kAadPrefix = "tamblorix/aad/v1.0";
static_assert(kAadPrefix.size() == 18, "the associated-data prefix is 18 characters");
static_assert(is_plain_ascii(kAadPrefix));

// HKDF salt of keys derived from an X25519 agreement (sealing to a recipient).
inline constexpr std::string_view kAgreementHkdfSalt = "tamblorix/agreement/v1";
static_assert(kAgreementHkdfSalt.size() == 22, "the agreement HKDF salt is 22 characters");
static_assert(is_plain_ascii(kAgreementHkdfSalt));

// HKDF salt of the wrapping key of a raw-key envelope (the key-encryption key is the input).
inline constexpr std::string_view kEnvelopeHkdfSalt = "tamblorix/envelope/kek/1";
static_assert(kEnvelopeHkdfSalt.size() == 24, "the envelope HKDF salt is 24 characters");
static_assert(is_plain_ascii(kEnvelopeHkdfSalt));

// Purpose labels of the associated data of the key hierarchy's seals. Each names one kind of
// sealed value, so a value of one kind can never be opened as another.
inline constexpr std::string_view kKeyEnvelopeLabel = "key-envelope";  // master key in an envelope
inline constexpr std::string_view kDomainKeyLabel = "wrapped-domain-key";    // under the master key
inline constexpr std::string_view kNodeKeyLabel = "wrapped-node-key";        // under node-metadata
inline constexpr std::string_view kContentKeyLabel = "wrapped-content-key";  // under file-content
inline constexpr std::string_view kFileChunkLabel = "file-chunk";            // under a content key

inline constexpr std::string_view kKeyLabels[] = {kKeyEnvelopeLabel, kDomainKeyLabel, kNodeKeyLabel,
                                                  kContentKeyLabel, kFileChunkLabel};

consteval bool all_plain_and_distinct(std::span<const std::string_view> labels) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (!is_plain_ascii(labels[i])) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (labels[i] == labels[j]) return false;
    }
  }
  return true;
}
static_assert(all_plain_and_distinct(kKeyLabels));

}  // namespace tamblorix::crypto::labels
