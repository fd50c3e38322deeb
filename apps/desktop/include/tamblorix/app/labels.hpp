#pragma once

// Fixed texts of the application that enter associated data. Sealed values already stored
// depend on them, so each is frozen by a golden vector in the tests and its length checked here.

#include <string_view>

#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::app::labels {

// Purpose label of the associated data of a storage provider's sealed display name, and its
// two fields (the drive id, then the provider id, both hyphenated lowercase).
inline constexpr std::string_view kProviderNamePurpose = "tamblorix/provider/name/v1";
static_assert(kProviderNamePurpose.size() == 26,
              "the provider-name purpose label is 26 characters");
static_assert(crypto::labels::is_plain_ascii(kProviderNamePurpose));
inline constexpr std::string_view kProviderNameDriveField = "drive";
inline constexpr std::string_view kProviderNameProviderField = "provider";

// Hashed ahead of a device's two public keys to make its fingerprint, which users compare
// between devices: every device must use the same text.
inline constexpr std::string_view kDeviceFingerprintLabel = "tamblorix/device/fingerprint/v1";
static_assert(kDeviceFingerprintLabel.size() == 31,
              "the device-fingerprint label is 31 characters");
static_assert(crypto::labels::is_plain_ascii(kDeviceFingerprintLabel));

// Pairing: each label serves one purpose only, so a signature or seal made for one message can
// never be taken for another. Every device must use the same texts.
inline constexpr std::string_view kPairingOfferLabel = "tamblorix/pairing/offer/v1";
inline constexpr std::string_view kPairingResponseLabel = "tamblorix/pairing/response/v1";
inline constexpr std::string_view kPairingTransportLabel = "tamblorix/pairing/transport/v1";
// The transport's associated-data label and the context of its recipient seal, with the
// associated data's four fields.
inline constexpr std::string_view kPairingSealLabel = "tamblorix/pairing/transport-seal/v1";
inline constexpr std::string_view kPairingSealDriveField = "drive";
inline constexpr std::string_view kPairingSealAdmitterField = "admitter";
inline constexpr std::string_view kPairingSealJoinerField = "joiner";
inline constexpr std::string_view kPairingSealNonceField = "nonce";
static_assert(crypto::labels::is_plain_ascii(kPairingOfferLabel));
static_assert(crypto::labels::is_plain_ascii(kPairingResponseLabel));
static_assert(crypto::labels::is_plain_ascii(kPairingTransportLabel));
static_assert(crypto::labels::is_plain_ascii(kPairingSealLabel));

}  // namespace tamblorix::app::labels
