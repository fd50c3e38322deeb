#pragma once

// Fixed texts of sharing that enter hashes, signatures and associated data. Every share event,
// invitation and envelope ever written depends on them, on every device alike: changing one
// breaks every existing chain, signature and seal, so each is frozen by golden vectors in the
// tests and its length is checked here at compile time (the lengths are part of the formats).

#include <string_view>

#include "tamblorix/core/labels.hpp"
#include "tamblorix/crypto/labels.hpp"
#include "tamblorix/manifest/labels.hpp"

namespace tamblorix::sharing::labels {

// --- Share store and event chain ---

// Hashed before the share id and the invitation nonce to derive an acceptance event's id.
inline constexpr std::string_view kShareNonce = "tamblorix/share/nonce-event/v1";
static_assert(kShareNonce.size() == 30, "the share-nonce label is 30 characters");

// The length-prefixed label at the start of every share event hash.
inline constexpr std::string_view kShareEventHash = "tamblorix/share/event-chain/v1";
static_assert(kShareEventHash.size() == 30, "the share-event hash label is 30 characters");

// Purpose label of sealed share event details (under the sharing domain key).
inline constexpr std::string_view kShareEvent = "share-event";
static_assert(kShareEvent.size() == 11, "the share-event purpose label is 11 characters");

// --- Share key bundle: one purpose label per key binding ---

inline constexpr std::string_view kShareContent = "share-content";
static_assert(kShareContent.size() == 13, "the share-content purpose label is 13 characters");

inline constexpr std::string_view kShareChild = "share-child";
static_assert(kShareChild.size() == 11, "the share-child purpose label is 11 characters");

inline constexpr std::string_view kShareChildVersion = "share-child-version";
static_assert(kShareChildVersion.size() == 19,
              "the share-child-version purpose label is 19 characters");

// --- Invitations ---

// The first length-prefixed item of the bytes an invitation's signature covers.
inline constexpr std::string_view kInvitationSigning = "tamblorix/share/invite/signature/v1";
static_assert(kInvitationSigning.size() == 35, "the invitation signing label is 35 characters");

// The context given to recipient sealing of the share key.
inline constexpr std::string_view kShareKeyContext = "share-key-context";
static_assert(kShareKeyContext.size() == 17, "the share-key context label is 17 characters");

inline constexpr std::string_view kShareKey = "share-key";
static_assert(kShareKey.size() == 9, "the share-key purpose label is 9 characters");

inline constexpr std::string_view kShareMessage = "share-message";
static_assert(kShareMessage.size() == 13, "the message purpose label is 13 characters");

inline constexpr std::string_view kRecipientHint = "share-recipient-hint";
static_assert(kRecipientHint.size() == 20, "the recipient-hint purpose label is 20 characters");

// Hashed before an invitation's signing key to make the fingerprint a recipient compares with
// the sender out of band.
inline constexpr std::string_view kSenderFingerprint = "tamblorix/share/sender-fingerprint/v1";
static_assert(kSenderFingerprint.size() == 37, "the sender-fingerprint label is 37 characters");

// --- Share envelopes on the provider ---

inline constexpr std::string_view kShareEnvelope = "share-envelope";
static_assert(kShareEnvelope.size() == 14, "the share-envelope purpose label is 14 characters");

// The context given to recipient sealing of an envelope key.
inline constexpr std::string_view kShareEnvelopeKey = "share-envelope-key";
static_assert(kShareEnvelopeKey.size() == 18, "the share-envelope-key label is 18 characters");

// Not a label: the plaintext the owner seals (as a recipient hint) into the share rows it
// creates, so that its own shares can be told from shares it accepted.
inline constexpr std::string_view kOwnerMarker = "share-owner-mark";
static_assert(kOwnerMarker.size() == 16, "the owner marker is 16 characters");

// Every sharing label, none equal to another.
inline constexpr std::string_view kSharingLabels[] = {
    kShareNonce,        kShareEventHash,    kShareEvent,      kShareContent,    kShareChild,
    kShareChildVersion, kInvitationSigning, kShareKeyContext, kShareKey,        kShareMessage,
    kRecipientHint,     kSenderFingerprint, kShareEnvelope,   kShareEnvelopeKey};
static_assert(crypto::labels::all_plain_and_distinct(kSharingLabels));

// A sharing seal must never open as a seal of another component, nor the other way round.
consteval bool distinct_from_other_components() {
  for (std::string_view mine : kSharingLabels) {
    for (std::string_view other : core::labels::kPurposeLabels) {
      if (mine == other) return false;
    }
    for (std::string_view other :
         {manifest::labels::kManifestPurpose, core::labels::kAuditHashContext,
          crypto::labels::kAadPrefix, crypto::labels::kAgreementHkdfSalt,
          crypto::labels::kEnvelopeHkdfSalt}) {
      if (mine == other) return false;
    }
  }
  return true;
}
static_assert(distinct_from_other_components());

}  // namespace tamblorix::sharing::labels
