#pragma once

// Fixed texts of the drive core that enter hashes and associated data. Every audit row ever
// written depends on them: changing one breaks the chain of every existing drive, so each is
// frozen by a golden vector in the tests and its length checked here at compile time.

#include <string_view>

#include "tamblorix/crypto/labels.hpp"

namespace tamblorix::core::labels {

// The first length-prefixed part of every audit event hash; its length is part of the format.
inline constexpr std::string_view kAuditHashContext = "tamblorix/audit/event/v1";
static_assert(kAuditHashContext.size() == 24, "the audit-hash context label is 24 characters");
static_assert(crypto::labels::is_plain_ascii(kAuditHashContext));

// Purpose label of the associated data of sealed audit details.
inline constexpr std::string_view kAuditDetailsPurpose = "tamblorix/audit/details/v1";
static_assert(kAuditDetailsPurpose.size() == 26,
              "the audit-details purpose label is 26 characters");
static_assert(crypto::labels::is_plain_ascii(kAuditDetailsPurpose));

// Purpose label of the associated data of a sealed node name.
inline constexpr std::string_view kNodeNamePurpose = "tamblorix/node/name/v1";
static_assert(kNodeNamePurpose.size() == 22, "the node-name purpose label is 22 characters");
static_assert(crypto::labels::is_plain_ascii(kNodeNamePurpose));

// Purpose label of the associated data of the drive's sealed display name.
inline constexpr std::string_view kDriveNamePurpose = "tamblorix/drive/name/v1";
static_assert(kDriveNamePurpose.size() == 23, "the drive-name purpose label is 23 characters");
static_assert(crypto::labels::is_plain_ascii(kDriveNamePurpose));

// Purpose label of the associated data of the sealed destination folders of unfinished exports.
inline constexpr std::string_view kExportFoldersPurpose = "tamblorix/export/folders/v1";
static_assert(kExportFoldersPurpose.size() == 27,
              "the export-folders purpose label is 27 characters");
static_assert(crypto::labels::is_plain_ascii(kExportFoldersPurpose));

// A sealed value of one kind must never open as another: every purpose label is its own.
inline constexpr std::string_view kPurposeLabels[] = {kAuditDetailsPurpose,
                                                      kNodeNamePurpose,
                                                      kDriveNamePurpose,
                                                      kExportFoldersPurpose,
                                                      crypto::labels::kKeyEnvelopeLabel,
                                                      crypto::labels::kDomainKeyLabel,
                                                      crypto::labels::kNodeKeyLabel,
                                                      crypto::labels::kContentKeyLabel,
                                                      crypto::labels::kFileChunkLabel};
static_assert(crypto::labels::all_plain_and_distinct(kPurposeLabels));

}  // namespace tamblorix::core::labels
