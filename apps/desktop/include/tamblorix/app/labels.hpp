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

}  // namespace tamblorix::app::labels
