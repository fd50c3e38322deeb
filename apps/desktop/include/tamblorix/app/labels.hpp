#pragma once

// Fixed texts of the application that enter associated data. Sealed values already stored
// depend on them, so each is frozen by a golden vector in the tests and its length checked here.

#include <string_view>

#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::app::labels {

// Purpose label of the associated data of a storage provider's sealed display name, and its
// two fields (the drive id, then the provider id, both hyphenated lowercase).
inline constexpr std::string_view kProviderNamePurpose = "tamblorix/provider/name/v1";
static_assert(kProviderNamePurpose.size() == 26, "the provider-name purpose label is 26 characters");
static_assert(crypto::labels::is_plain_ascii(kProviderNamePurpose));
inline constexpr std::string_view kProviderNameDriveField = "drive";
inline constexpr std::string_view kProviderNameProviderField = "provider";

}  // namespace tamblorix::app::labels
