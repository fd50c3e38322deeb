#pragma once

// The one open offer that the pairing fuzz targets check texts against, and their seed
// generator signs for: a fixed drive, an admitting and a joining device with fixed keys, the
// offer's nonce and the moment of the check. Seeds made for it pass every check, so that their
// mutations reach each one.

#include <cstdint>
#include <string_view>

#include "pairing_peer.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/crypto/agree.hpp"
#include "tamblorix/crypto/sign.hpp"

namespace tamblorix::app::testing::pairing_sample {

inline constexpr std::string_view kDriveText = "adbecfd0-e1f2-4304-9567-91a2b3c4d5e6";
inline constexpr std::string_view kAdmitterText = "7a8b9cad-becf-40d1-a234-6e7f8091a2b3";
inline constexpr std::string_view kJoinerText = "5e6f7a8b-9cad-4ebf-8012-4c5d6e7f8091";
inline constexpr std::int64_t kNow = 1'700'000'000;
inline constexpr std::int64_t kExpiresAt = kNow + pairing::kOfferLifetimeSeconds;

inline contracts::ids::DriveId drive() {
  return contracts::ids::DriveId::parse(kDriveText).value();
}
inline contracts::ids::DeviceId admitter() {
  return contracts::ids::DeviceId::parse(kAdmitterText).value();
}
inline base::Bytes nonce() { return base::Bytes(pairing::kNonceBytes, 0x5a); }

inline crypto::sign::Ed25519KeyPair admitter_signing() {
  return crypto::sign::Ed25519KeyPair::from_seed(base::Bytes(32, 0x11)).value();
}
inline base::SecretBytes master_key() {
  base::SecretBytes key(32);
  for (auto& byte : key.mutable_span()) byte = 0x44;
  return key;
}

// The joining device, with keys of its own drawn from fixed seeds.
inline Joiner joiner() {
  Joiner peer;
  peer.device = contracts::ids::DeviceId::parse(kJoinerText).value();
  peer.signing = crypto::sign::Ed25519KeyPair::from_seed(base::Bytes(32, 0x22)).value();
  peer.exchange = crypto::agree::X25519KeyPair::from_secret(base::Bytes(32, 0x33)).value();
  return peer;
}

inline pairing::PairingChallenge challenge() {
  return pairing::PairingChallenge{
      .nonce = nonce(), .expires_at = kExpiresAt, .ephemeral_secret = {}};
}

}  // namespace tamblorix::app::testing::pairing_sample
