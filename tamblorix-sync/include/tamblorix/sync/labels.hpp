#pragma once

// Fixed texts of the sync component that enter signed bytes and associated data. Every device of
// a drive must use the same texts: changing one makes every journal head, journal payload and
// device record ever written unverifiable or unreadable, so each is frozen by golden vectors in
// the tests and checked here at compile time.

#include <string_view>

#include "tamblorix/core/labels.hpp"
#include "tamblorix/crypto/labels.hpp"
#include "tamblorix/manifest/labels.hpp"

namespace tamblorix::sync::labels {

// Written raw, with no length prefix, at the start of the bytes a journal head's signature
// covers; its length is part of the format.
inline constexpr std::string_view kJournalHeadSigning = "txjhead/v1";
static_assert(kJournalHeadSigning.size() == 10, "the journal-head signing label is 10 bytes");
static_assert(crypto::labels::is_plain_ascii(kJournalHeadSigning));

// Purpose label of the associated data of a sealed journal payload.
inline constexpr std::string_view kJournalEntryPurpose = "journal-entry";
static_assert(kJournalEntryPurpose.size() == 13, "the journal-entry purpose label is 13 bytes");
static_assert(crypto::labels::is_plain_ascii(kJournalEntryPurpose));

// Purpose label of the associated data of this device's sealed identity.
inline constexpr std::string_view kDeviceIdentityPurpose = "device-identity";
static_assert(kDeviceIdentityPurpose.size() == 15, "the device-identity purpose label is 15 bytes");
static_assert(crypto::labels::is_plain_ascii(kDeviceIdentityPurpose));

// Purpose label of the associated data of a device's sealed display name.
inline constexpr std::string_view kDeviceNamePurpose = "device-name";
static_assert(kDeviceNamePurpose.size() == 11, "the device-name purpose label is 11 bytes");
static_assert(crypto::labels::is_plain_ascii(kDeviceNamePurpose));

// No label of this component may equal another label of the system, or a value signed or sealed
// for one purpose could be taken for another.
inline constexpr std::string_view kAllLabels[] = {
    kJournalHeadSigning,
    kJournalEntryPurpose,
    kDeviceIdentityPurpose,
    kDeviceNamePurpose,
    crypto::labels::kAadPrefix,
    crypto::labels::kAgreementHkdfSalt,
    crypto::labels::kEnvelopeHkdfSalt,
    crypto::labels::kKeyEnvelopeLabel,
    crypto::labels::kDomainKeyLabel,
    crypto::labels::kNodeKeyLabel,
    crypto::labels::kContentKeyLabel,
    crypto::labels::kFileChunkLabel,
    manifest::labels::kManifestPurpose,
    core::labels::kAuditHashContext,
    core::labels::kAuditDetailsPurpose,
    core::labels::kNodeNamePurpose,
    core::labels::kDriveNamePurpose,
};
static_assert(crypto::labels::all_plain_and_distinct(kAllLabels));

}  // namespace tamblorix::sync::labels
