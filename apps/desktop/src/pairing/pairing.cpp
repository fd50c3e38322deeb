/*
 * Does the cryptographic work of admitting a device to a drive, without touching storage or the
 * network. build_offer signs an offer and returns the challenge to keep; the joiner's response is
 * judged against that challenge by verify_response or, more leniently, preview_response.
 * build_transport then seals the master key to the joiner's exchange key and signs the result, and
 * open_transport checks and opens it on the joining side. Both ends must arrive at the same bytes,
 * so signatures run over transcript and sealing uses transport_aad. The caller passes in the
 * current time.
 */
#include "tamblorix/app/pairing.hpp"

#include <array>
#include <cstddef>
#include <optional>

#include "tamblorix/app/labels.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::app::pairing {
namespace {

using error::CmdError;

inline constexpr std::size_t kFingerprintBytes = 10;
inline constexpr std::size_t kGroupDigits = 4;
// Length required of signing and exchange public keys, and of the ephemeral secret that
// build_offer draws.
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kPhraseWords = 6;

// Short, distinct and unlike one another when read aloud; indexed 0 to 63 on every device.
constexpr std::array<std::string_view, 64> kWords = {
    "acid",  "aunt",  "bark",  "bead",  "bison", "blue",  "bolt",  "brick", "cabin", "camel",
    "cedar", "chalk", "cliff", "coral", "crane", "crow",  "daisy", "dune",  "eagle", "ember",
    "fern",  "fig",   "flint", "fox",   "frost", "gecko", "glade", "grape", "harp",  "hazel",
    "heron", "ivory", "jade",  "kayak", "kiwi",  "lark",  "lemon", "lilac", "lotus", "maple",
    "marsh", "mint",  "moss",  "nectar", "oak",  "olive", "onyx",  "otter", "pearl", "pine",
    "plum",  "quartz", "raven", "reef", "sage",  "shell", "slate", "sparrow", "tiger", "tulip",
    "umber", "violet", "walnut", "zebra"};

// Writes the value as eight bytes, highest first, so that an expiry has one fixed form inside a
// signed transcript. For 258 the last two bytes are 1 and 2 and the others 0.
base::Bytes big_endian(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  base::Bytes out(8);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(bits >> (8 * (out.size() - 1 - i)));
  }
  return out;
}

std::unexpected<CmdError> invalid(std::string_view code) {
  return std::unexpected(CmdError::invalid(code));
}

// Turns a decoding failure into an empty optional, so that the caller can name the field at fault
// in its own error code.
std::optional<base::Bytes> decoded(std::string_view text) {
  auto bytes = crypto::b64::decode(text);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Joins the label and the parts into the bytes to sign, with a four-byte big-endian length before
// each. The lengths keep neighbours apart: "ab", "c" and "a", "bc" would otherwise both become
// "abc". The label and the order of the parts shape the result, so signer and verifier must use
// the same ones.
base::Bytes transcript(std::string_view label, std::span<const base::ByteView> parts) {
  base::Bytes out;
  const auto append = [&out](base::ByteView part) {
    // The length is cut to 32 bits, so a part has to stay below 4 GiB for its prefix to be true.
    const auto size = static_cast<std::uint32_t>(part.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::uint8_t>(size >> shift));
    }
    out.insert(out.end(), part.begin(), part.end());
  };
  append(base::as_bytes(label));
  for (const auto part : parts) append(part);
  return out;
}

// Draws a new ephemeral key and nonce on each call. The challenge holds the ephemeral secret and
// stays with the caller; the offer carries only public values.
BuiltOffer build_offer(const DriveId& drive, const DeviceId& device,
                       const crypto::sign::Ed25519KeyPair& signing,
                       base::ByteView exchange_public, std::int64_t now) {
  base::SecretBytes secret = crypto::rng::random_secret(kKeyBytes);
  // A 32-byte secret is always a valid scalar.
  const auto ephemeral_pub =
      crypto::agree::X25519KeyPair::from_secret(secret.span()).value().public_bytes();
  // Copied into the offer and later moved into the challenge, where check_response compares it
  // with the nonce the joiner sends back.
  base::Bytes nonce = crypto::rng::random_bytes(kNonceBytes);
  const std::int64_t expires_at = now + kOfferLifetimeSeconds;

  PairingOffer offer{.drive_id = drive.to_string(),
                     .device_id = device.to_string(),
                     .signing_pub = base::Bytes(signing.public_bytes().begin(),
                                                signing.public_bytes().end()),
                     .exchange_pub = base::Bytes(exchange_public.begin(), exchange_public.end()),
                     .ephemeral_pub = base::Bytes(ephemeral_pub.begin(), ephemeral_pub.end()),
                     .nonce = nonce,
                     .expires_at = expires_at};
  const base::Bytes expiry = big_endian(expires_at);
  // These are views into offer and expiry, so both must stay in place until the transcript is
  // built; offer is moved only in the return statement.
  const std::array<base::ByteView, 7> parts = {
      base::as_bytes(offer.drive_id), base::as_bytes(offer.device_id), offer.signing_pub,
      offer.exchange_pub, offer.ephemeral_pub, offer.nonce, expiry};
  const base::Bytes signed_bytes = transcript(labels::kPairingOfferLabel, parts);
  const auto signature = signing.sign(signed_bytes);
  offer.signature.assign(signature.begin(), signature.end());
  // Made from the same bytes as the signature, so the phrase depends on every signed field, the
  // nonce and expiry included.
  std::string phrase = phrase_for(signed_bytes);
  return BuiltOffer{.offer = std::move(offer),
                    .challenge = PairingChallenge{.nonce = std::move(nonce),
                                                  .expires_at = expires_at,
                                                  .ephemeral_secret = std::move(secret)},
                    .phrase = std::move(phrase)};
}

// Picks one word for each of the digest bytes 1, 3, 5, 7, 9 and 11. A byte of 200 gives 200 % 64 =
// 8, which is "cabin". As 256 is a multiple of 64, the remainder favours no word. Reordering the
// list or changing its length would change the phrase for the same bytes.
std::string phrase_for(base::ByteView bytes) {
  const auto digest = crypto::blake3::blake3_hash(bytes);
  std::string out;
  for (std::size_t i = 0; i < kPhraseWords; ++i) {
    if (i > 0) out.push_back('-');
    out.append(kWords[digest[2 * i + 1] % kWords.size()]);
  }
  return out;
}

// The signing key is hashed before the exchange key, and swapping them gives another result.
// pairing_complete compares this text exactly, so the upper case and the spaces are part of the
// value.
std::string fingerprint(base::ByteView signing_public_key, base::ByteView exchange_public_key) {
  crypto::blake3::StreamingHasher hasher;
  hasher.update(base::as_bytes(labels::kDeviceFingerprintLabel));
  hasher.update(signing_public_key);
  hasher.update(exchange_public_key);
  const auto digest = hasher.finalize();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < kFingerprintBytes; ++i) {
    // Ten bytes make 20 digits; the space falls before bytes 2, 4, 6 and 8, where 2 * i is a
    // multiple of four.
    if (i > 0 && (2 * i) % kGroupDigits == 0) out.push_back(' ');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

namespace {

// The checks of a pasted response in their fixed order. An offer check that fails is fatal when
// `offer_problem` is null; otherwise its code is kept there (the first one only) and the other
// checks go on.
CmdResult<VerifiedJoiner> check_response(std::string_view payload,
                                         const PairingChallenge* challenge,
                                         const DriveId& own_drive, std::int64_t now,
                                         std::string* offer_problem) {
  // True when the failed offer check ends the call; otherwise its code is kept.
  const auto offer_fault = [&](std::string_view code) {
    // Without a place to keep the code, the fault ends the call. With one, the first code stays:
    // an expired offer whose response also names another drive is reported as expired.
    if (offer_problem == nullptr) return true;
    if (offer_problem->empty()) offer_problem->assign(code);
    return false;
  };
  // Measured before parsing, so an oversized paste is not parsed at all.
  if (payload.size() > kMaxResponseBytes) return invalid("pairing:payload_too_large");
  auto response = TRY(read_response(payload));
  if (response.v != kVersion) return invalid("pairing:version");
  // When a preview goes on without a challenge, the expiry and nonce comparisons below are
  // skipped, as there is nothing to compare with.
  if (challenge == nullptr && offer_fault("pairing:no_challenge")) {
    return invalid("pairing:no_challenge");
  }
  // The expiry second itself is already too late: with expires_at 1000, a now of 999 passes and
  // 1000 does not.
  if (challenge != nullptr && now >= challenge->expires_at && offer_fault("pairing:expired")) {
    return invalid("pairing:expired");
  }
  if (response.drive_id != own_drive.to_string() && offer_fault("pairing:drive_mismatch")) {
    return invalid("pairing:drive_mismatch");
  }
  const auto nonce = decoded(response.nonce);
  // Fatal even in a preview, because the signature transcript below needs the decoded bytes.
  if (!nonce) return invalid("pairing:nonce");
  if (challenge != nullptr && *nonce != challenge->nonce && offer_fault("pairing:nonce_mismatch")) {
    return invalid("pairing:nonce_mismatch");
  }
  // The id is signed as written; only its canonical text may name the device to admit.
  const auto device = DeviceId::parse_canonical(response.device_id);
  if (!device) return invalid("pairing:device_id");
  auto signing_pub = decoded(response.signing_pub);
  if (!signing_pub) return invalid("pairing:signing_key");
  auto exchange_pub = decoded(response.exchange_pub);
  if (!exchange_pub) return invalid("pairing:exchange_key");
  // fingerprint hashes the two keys back to back without lengths, so fixing both at 32 bytes also
  // fixes the boundary between them.
  if (signing_pub->size() != kKeyBytes || exchange_pub->size() != kKeyBytes) {
    return invalid("pairing:key_length");
  }
  if (response.display_name.size() > kMaxDisplayNameBytes ||
      response.platform.size() > kMaxPlatformBytes) {
    return invalid("pairing:label_too_long");
  }
  const auto signature = decoded(response.signature);
  if (!signature) return invalid("pairing:signature");
  // The order must be the one the joiner signed. Text fields go in as received, the keys and the
  // nonce as decoded bytes and not as base64.
  const std::array<base::ByteView, 7> parts = {base::as_bytes(response.drive_id),
                                               base::as_bytes(response.device_id),
                                               base::as_bytes(response.display_name),
                                               base::as_bytes(response.platform),
                                               *signing_pub,
                                               *exchange_pub,
                                               *nonce};
  // The key comes from the response itself, so a good signature shows that the sender holds that
  // key, not whose key it is. pairing_complete settles the latter with the fingerprint the user
  // confirmed.
  if (!crypto::sign::ed25519_verify(*signing_pub,
                                    transcript(labels::kPairingResponseLabel, parts),
                                    *signature)) {
    return invalid("pairing:signature_invalid");
  }
  // The moves wait until here because parts holds views of these same strings and keys.
  return VerifiedJoiner{.display_name = std::move(response.display_name),
                        .platform = std::move(response.platform),
                        .signing_pub = std::move(*signing_pub),
                        .exchange_pub = std::move(*exchange_pub),
                        .device_id = *device};
}

}  // namespace

// The strict form, for admitting a device: the null last argument makes a failed offer check an
// error.
CmdResult<VerifiedJoiner> verify_response(std::string_view payload,
                                          const PairingChallenge& challenge,
                                          const DriveId& own_drive, std::int64_t now) {
  return check_response(payload, &challenge, own_drive, now, nullptr);
}

// The lenient form, for showing a response before it is accepted. An empty offer_problem means
// that it answers the current offer; a malformed response or a bad signature is still an error.
CmdResult<ResponsePreview> preview_response(std::string_view payload,
                                            const PairingChallenge* challenge,
                                            const DriveId& own_drive, std::int64_t now) {
  std::string problem;
  auto joiner = TRY(check_response(payload, challenge, own_drive, now, &problem));
  return ResponsePreview{.joiner = std::move(joiner), .offer_problem = std::move(problem)};
}

// Ties the sealed key to one drive, admitter, joiner and nonce. build_transport and open_transport
// both call this, and opening fails if a value differs between them. The expiry is not among the
// fields; the signature covers it.
crypto::aad::Aad transport_aad(std::string_view drive, std::string_view admitter,
                               std::string_view joiner, base::ByteView nonce) {
  return crypto::aad::Aad(labels::kPairingSealLabel)
      .field(labels::kPairingSealDriveField, drive)
      .field(labels::kPairingSealAdmitterField, admitter)
      .field(labels::kPairingSealJoinerField, joiner)
      .field(labels::kPairingSealNonceField, crypto::b64::encode(nonce));
}

// Covers the three parts of the sealed key as well as the header fields, so neither can be
// exchanged without breaking the signature.
base::Bytes transport_transcript(std::string_view drive, std::string_view admitter,
                                 std::string_view joiner, std::int64_t expires_at,
                                 base::ByteView nonce,
                                 const crypto::recipient::RecipientSealed& sealed) {
  const base::Bytes expiry = big_endian(expires_at);
  const std::array<base::ByteView, 8> parts = {
      base::as_bytes(drive), base::as_bytes(admitter), base::as_bytes(joiner), expiry, nonce,
      sealed.ephemeral_public, sealed.nonce, sealed.ciphertext};
  return transcript(labels::kPairingTransportLabel, parts);
}

CmdResult<std::string> build_transport(const DriveId& drive, const DeviceId& admitter,
                                       const VerifiedJoiner& joiner,
                                       const base::SecretBytes& master_key,
                                       const crypto::sign::Ed25519KeyPair& signing,
                                       base::ByteView nonce, std::int64_t expires_at) {
  PairingTransport transport{.drive_id = drive.to_string(),
                             .admitter_device_id = admitter.to_string(),
                             .joiner_device_id = joiner.device_id.to_string(),
                             .expires_at = expires_at,
                             .nonce = crypto::b64::encode(nonce)};
  // A key of the wrong length gets its own code, apart from the internal error for a failed seal.
  if (joiner.exchange_pub.size() != kKeyBytes) return invalid("pairing:transport_recipient_key");
  const auto aad = transport_aad(transport.drive_id, transport.admitter_device_id,
                                 transport.joiner_device_id, nonce);
  auto sealed = crypto::recipient::wrap_for_recipient(
      joiner.exchange_pub, base::as_bytes(labels::kPairingSealLabel), aad, master_key);
  if (!sealed) return std::unexpected(CmdError::internal("pairing:transport_wrap"));
  transport.wrapped_master = std::move(*sealed);
  // Signed after sealing, so that the joiner can check the signature before opening anything.
  const auto signature = signing.sign(
      transport_transcript(transport.drive_id, transport.admitter_device_id,
                           transport.joiner_device_id, expires_at, nonce,
                           transport.wrapped_master));
  transport.signature = crypto::b64::encode(signature);
  auto text = write_transport(transport);
  // open_transport refuses text above this same limit, so an oversized one fails here instead of
  // at the joiner. If writing failed, text holds that error and is returned as it is.
  if (text && text->size() > kMaxTransportBytes) {
    return std::unexpected(CmdError::internal("pairing:transport_too_large"));
  }
  return text;
}

// Compares the transport with what the joiner already expects, then checks the signature, and only
// then uses the exchange secret. A failure at any step returns no key.
CmdResult<base::SecretBytes> open_transport(std::string_view text,
                                            const base::SecretBytes& own_exchange_secret,
                                            const DriveId& own_drive,
                                            std::string_view expected_admitter,
                                            base::ByteView admitter_signing_pub,
                                            const DeviceId& own_device,
                                            base::ByteView expected_nonce, std::int64_t now) {
  if (text.size() > kMaxTransportBytes) return invalid("pairing:transport_too_large");
  auto transport = TRY(read_transport(text));
  if (transport.v != kVersion) return invalid("pairing:transport_version");
  if (transport.drive_id != own_drive.to_string()) {
    return invalid("pairing:transport_drive_mismatch");
  }
  if (transport.admitter_device_id != expected_admitter) {
    return invalid("pairing:transport_admitter_mismatch");
  }
  if (transport.joiner_device_id != own_device.to_string()) {
    return invalid("pairing:transport_joiner_mismatch");
  }
  const auto nonce = decoded(transport.nonce);
  if (!nonce) return invalid("pairing:transport_nonce");
  // The comparison includes the length, so a shortened nonce does not match.
  if (!std::ranges::equal(*nonce, expected_nonce)) {
    return invalid("pairing:transport_nonce_mismatch");
  }
  // Read before the signature is checked, but the expiry is part of the signed bytes, so an
  // altered one fails below.
  if (now >= transport.expires_at) return invalid("pairing:transport_expired");
  if (admitter_signing_pub.size() != kKeyBytes) return invalid("pairing:transport_admitter_key");
  const auto signature = decoded(transport.signature);
  if (!signature) return invalid("pairing:transport_signature");
  const auto signed_bytes = transport_transcript(transport.drive_id, transport.admitter_device_id,
                                                 transport.joiner_device_id, transport.expires_at,
                                                 *nonce, transport.wrapped_master);
  // Unlike in check_response, the key is the one the caller supplies, not one taken from the
  // message.
  if (!crypto::sign::ed25519_verify(admitter_signing_pub, signed_bytes, *signature)) {
    return invalid("pairing:transport_signature_invalid");
  }
  auto own = crypto::agree::X25519KeyPair::from_secret(own_exchange_secret.span());
  if (!own) return invalid("pairing:transport_open_failed");
  // Rebuilt from the received fields, which by now equal the expected ones.
  const auto aad = transport_aad(transport.drive_id, transport.admitter_device_id,
                                 transport.joiner_device_id, *nonce);
  auto master = crypto::recipient::open_as_recipient(
      *own, base::as_bytes(labels::kPairingSealLabel), aad, transport.wrapped_master);
  // An unusable own secret and a failed opening share one code, so the caller cannot tell them
  // apart.
  if (!master) return invalid("pairing:transport_open_failed");
  return std::move(*master);
}

}  // namespace tamblorix::app::pairing
