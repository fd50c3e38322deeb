#pragma once

// Device pairing: how a device that holds the open, unlocked drive (the admitting device) hands
// the drive's master key to a new device of the same user (the joining device) without the
// passphrase ever leaving it. Three messages travel as JSON text: the signed offer (shown to the
// user with a six-word phrase), the joining device's signed response (pasted back), and the
// signed key transport (left on the primary provider under "pairing/<joining device id>"),
// which holds the master key sealed to the joining device's exchange key.
//
// Everything here is a plain computation on its arguments: no input or output, no lock. Every
// failure is a command error whose detail names the check that failed; the verifying and opening
// functions only read their inputs, so a failure leaves nothing behind.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "tamblorix/app/error.hpp"
#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/recipient.hpp"
#include "tamblorix/crypto/sign.hpp"

namespace tamblorix::app::pairing {

using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using error::CmdResult;

inline constexpr std::uint16_t kVersion = 1;
// An offer, and the transport that carries its expiry, is good for this long after it is made.
inline constexpr std::int64_t kOfferLifetimeSeconds = 300;
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kMaxResponseBytes = 8'192;
inline constexpr std::size_t kMaxTransportBytes = 65'536;
inline constexpr std::size_t kTransportMaxDepth = 8;
inline constexpr std::size_t kMaxDisplayNameBytes = 128;
inline constexpr std::size_t kMaxPlatformBytes = 64;

// --- Messages ---

struct PairingOffer {
  std::uint16_t v = kVersion;
  std::string drive_id{};   // lowercase hyphenated
  std::string device_id{};  // the admitting device
  base::Bytes signing_pub{};
  base::Bytes exchange_pub{};
  base::Bytes ephemeral_pub{};
  base::Bytes nonce{};
  std::int64_t expires_at = 0;
  base::Bytes signature{};
};

// As pasted: only its form has been checked, every value is still the sender's text.
struct PairingResponse {
  std::uint16_t v = 0;
  std::string drive_id{};
  std::string device_id{};
  std::string display_name{};
  std::string platform{};
  std::string signing_pub{};  // base64url, like the three below
  std::string exchange_pub{};
  std::string nonce{};
  std::string signature{};
};

// The nonce and signature stay texts until the opening checks decode them; the sealed master
// key's three fields are decoded when the transport is read.
struct PairingTransport {
  std::uint16_t v = kVersion;
  std::string drive_id{};
  std::string admitter_device_id{};
  std::string joiner_device_id{};
  std::int64_t expires_at = 0;
  std::string nonce{};
  crypto::recipient::RecipientSealed wrapped_master{};
  std::string signature{};
};

// Compact JSON with the members in their fixed order; internal "pairing:offer_encode" when the
// writer fails.
[[nodiscard]] CmdResult<std::string> write_offer(const PairingOffer& offer);
// The ordinary JSON reader over the pasted text (its size is checked by the caller): an object
// of exactly the nine members in any order, each once, or an array of the nine values in
// declared order, followed by nothing but blanks. Any failure is "pairing:payload_malformed".
[[nodiscard]] CmdResult<PairingResponse> read_response(std::string_view text);
// Compact JSON; internal "pairing:transport_encode" when the writer fails.
[[nodiscard]] CmdResult<std::string> write_transport(const PairingTransport& transport);
// The hardened parser (65,536 bytes, depth 8: no repeated keys, valid UTF-8 and escapes), then
// the eight members as object or array. The sealed master key is an object of its three members
// (others are ignored) or an array of three, each value base64url. Any failure is
// "pairing:transport_malformed".
[[nodiscard]] CmdResult<PairingTransport> read_transport(std::string_view text);

// --- Protocol ---

// The admitting device's pending offer. Move-only: the ephemeral secret wipes itself.
struct PairingChallenge {
  base::Bytes nonce{};
  std::int64_t expires_at = 0;
  base::SecretBytes ephemeral_secret{};
};

// The joining device's state between sending its response and fetching its keys.
struct PendingJoin {
  std::string admitter_device_id{};
  base::Bytes admitter_signing_pub{};
  base::Bytes nonce{};
  DriveId drive_id{};
  DeviceId joiner_device_id{};
  base::SecretBytes exchange_secret{};
};

struct BuiltOffer {
  PairingOffer offer;
  PairingChallenge challenge;
  std::string phrase{};
};

struct VerifiedJoiner {
  std::string display_name{};
  std::string platform{};
  base::Bytes signing_pub{};
  base::Bytes exchange_pub{};
  DeviceId device_id{};
};

// The label's length (u32 big-endian) and bytes, then each part the same way.
[[nodiscard]] base::Bytes transcript(std::string_view label,
                                     std::span<const base::ByteView> parts);

// A fresh ephemeral key and nonce, expiry now + 300, signed by the device; the phrase is that of
// the signed transcript.
[[nodiscard]] BuiltOffer build_offer(const DriveId& drive, const DeviceId& device,
                                     const crypto::sign::Ed25519KeyPair& signing,
                                     base::ByteView exchange_public, std::int64_t now);

// Six words of a fixed 64-word list joined by "-", chosen by the odd bytes 1..11 of the BLAKE3
// digest of `bytes`.
[[nodiscard]] std::string phrase_for(base::ByteView bytes);

// The fingerprint of a device: the first 10 bytes of the BLAKE3 digest of the fingerprint label,
// the signing public key and the exchange public key (raw, no length prefixes), as five groups
// of four uppercase hexadecimal digits joined by single spaces: always 24 characters.
[[nodiscard]] std::string fingerprint(base::ByteView signing_public_key,
                                      base::ByteView exchange_public_key);

// Checks a pasted response against the challenge, in a fixed order (size, form, version,
// expiry, drive, nonce, device id, keys, labels, signature), answering the first failure.
[[nodiscard]] CmdResult<VerifiedJoiner> verify_response(std::string_view payload,
                                                        const PairingChallenge& challenge,
                                                        const DriveId& own_drive,
                                                        std::int64_t now);

// What a pasted response claims, for its user to compare with what the joining device shows
// before anything is admitted. The signature only proves that whoever made the response holds
// the key it names: anyone who saw the offer can make one, so a response is trusted only once
// the user has compared its fingerprint.
struct ResponsePreview {
  VerifiedJoiner joiner;
  // Empty when the response answers the current offer; otherwise the code of the first offer
  // check it fails: "pairing:no_challenge", "pairing:expired", "pairing:drive_mismatch" or
  // "pairing:nonce_mismatch".
  std::string offer_problem;
};

// The checks of verify_response, except that a response that does not answer the current offer
// (`challenge`, null when there is none) is still described: that outcome is the preview's
// offer_problem, and every other check fails the call with its code.
[[nodiscard]] CmdResult<ResponsePreview> preview_response(std::string_view payload,
                                                          const PairingChallenge* challenge,
                                                          const DriveId& own_drive,
                                                          std::int64_t now);

[[nodiscard]] crypto::aad::Aad transport_aad(std::string_view drive, std::string_view admitter,
                                             std::string_view joiner, base::ByteView nonce);

// The signed bytes of a transport.
[[nodiscard]] base::Bytes transport_transcript(std::string_view drive, std::string_view admitter,
                                               std::string_view joiner, std::int64_t expires_at,
                                               base::ByteView nonce,
                                               const crypto::recipient::RecipientSealed& sealed);

// The master key sealed to the joiner and signed by the admitting device, as JSON text.
[[nodiscard]] CmdResult<std::string> build_transport(
    const DriveId& drive, const DeviceId& admitter, const VerifiedJoiner& joiner,
    const base::SecretBytes& master_key, const crypto::sign::Ed25519KeyPair& signing,
    base::ByteView nonce, std::int64_t expires_at);

// Checks a fetched transport against what the joining device expects (every check before the
// seal is opened) and answers the master key.
[[nodiscard]] CmdResult<base::SecretBytes> open_transport(
    std::string_view text, const base::SecretBytes& own_exchange_secret, const DriveId& own_drive,
    std::string_view expected_admitter, base::ByteView admitter_signing_pub,
    const DeviceId& own_device, base::ByteView expected_nonce, std::int64_t now);

}  // namespace tamblorix::app::pairing
