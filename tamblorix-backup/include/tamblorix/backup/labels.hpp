#pragma once

// Fixed texts of the backup component that enter associated data and integrity hashes. Every
// archive and recovery package ever written depends on them: changing one makes all of them
// unreadable, so each is frozen by a golden vector under tests/data/labels and its length is
// checked here at compile time (the lengths are part of the formats).

#include <string_view>

#include "tamblorix/core/labels.hpp"
#include "tamblorix/crypto/labels.hpp"
#include "tamblorix/manifest/labels.hpp"

namespace tamblorix::backup::labels {

// Purpose label of the associated data of every frame of a backup archive.
inline constexpr std::string_view kArchiveFramePurpose = "txdrive/backup";
static_assert(kArchiveFramePurpose.size() == 14, "the archive-frame purpose label is 14 bytes");

// First length-prefixed part of the hash of one dumped table.
inline constexpr std::string_view kTableHashPurpose = "txdrive/backup/integrity/table1";
static_assert(kTableHashPurpose.size() == 31, "the table-hash purpose label is 31 bytes");

// First length-prefixed part of the root hash over all dumped tables.
inline constexpr std::string_view kRootHashPurpose = "txdrive/backup/integrity/root1";
static_assert(kRootHashPurpose.size() == 30, "the root-hash purpose label is 30 bytes");

// Purpose label of the associated data of the sealed body of a recovery package.
inline constexpr std::string_view kRecoveryBodyPurpose = "txdrive/recovery";
static_assert(kRecoveryBodyPurpose.size() == 16, "the recovery-body purpose label is 16 bytes");

// No backup label may be taken for another purpose, the drive core's and the toolkit's included.
inline constexpr std::string_view kAllLabels[] = {kArchiveFramePurpose,
                                                  kTableHashPurpose,
                                                  kRootHashPurpose,
                                                  kRecoveryBodyPurpose,
                                                  core::labels::kAuditHashContext,
                                                  core::labels::kAuditDetailsPurpose,
                                                  core::labels::kNodeNamePurpose,
                                                  core::labels::kDriveNamePurpose,
                                                  crypto::labels::kKeyEnvelopeLabel,
                                                  crypto::labels::kDomainKeyLabel,
                                                  crypto::labels::kNodeKeyLabel,
                                                  crypto::labels::kContentKeyLabel,
                                                  crypto::labels::kFileChunkLabel,
                                                  manifest::labels::kManifestPurpose};
static_assert(crypto::labels::all_plain_and_distinct(kAllLabels));

}  // namespace tamblorix::backup::labels
