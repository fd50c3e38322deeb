#pragma once

// The drive's audit log: every security-relevant event is appended as one audit_events row that
// names no file in the clear (its summary is a fixed phrase, further details are sealed under
// the drive's "audit" domain key) and is chained to the row before it by a BLAKE3 hash, so that
// an altered, reordered or removed row (other than at the end) is found by `verify_chain`.
//
// Event hash, over the bytes:
//   previous_event_hash as stored (nothing for the first row, no length prefix)
//   ten parts, each a 32-bit big-endian length then the bytes: the context label
//     (labels::kAuditHashContext), row id, drive id, event_type, severity, device_id, node_id,
//     share_id (ids as hyphenated text, empty when absent), summary, details_encrypted (empty
//     when absent)
//   created_at as an unsigned 64-bit big-endian integer
// It covers the sealed details, not their plaintext, so it can be checked without any key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/crypto/hierarchy.hpp"

namespace tamblorix::core::audit {

using contracts::error::Result;
using db::AuditRow;

enum class AuditEventType : std::uint8_t {
  kDriveCreated,
  kUnlockSucceeded,
  kUnlockFailed,
  kLocked,
  kProviderCreated,
  kProviderCredentialChanged,
  kFileImported,
  kFileExported,
  kPlaintextDownloaded,
  kFileDeleted,
  kPermanentDeletion,
  kVersionRestored,
  kShareCreated,
  kShareAccessed,
  kShareRevoked,
  kDevicePaired,
  kDeviceRevoked,
  kKeyRotated,
  kBackupCreated,
  kBackupRestored,
  kConflictResolved,
  kSyncIntegrityFailure,
  kProviderAuthFailure
};

// The closed vocabulary of summaries: a stored summary outside it breaks the chain.
enum class AuditSummary : std::uint8_t {
  kDriveCreated,
  kDriveUnlocked,
  kDriveUnlockFailed,
  kDriveLocked,
  kPassphraseChanged,
  kFolderCreated,
  kItemRenamed,
  kItemMoved,
  kItemMovedToTrash,
  kItemRestoredFromTrash,
  kFileImported,
  kFileExported,
  kPlaintextWrittenToLocalDisk,
  kItemPermanentlyDeleted,
  kUnreferencedObjectsCollected,
  kIntegrityCheckFailed,
  kEncryptedBackupCreated,
  kBackupRestored,
  kProviderRejectedCredentials,
  kRemoteObjectMissing
};

}  // namespace tamblorix::core::audit

// Texts of the two vocabularies, so that contracts::enums::as_str and from_str serve them.
namespace tamblorix::contracts::enums {

template <>
struct EnumInfo<core::audit::AuditEventType> {
  static constexpr std::string_view kName = "AuditEventType";
  static constexpr std::array<std::string_view, 23> kTexts = {
      "drive_created",        "unlock_succeeded",
      "unlock_failed",        "locked",
      "provider_created",     "provider_credential_changed",
      "file_imported",        "file_exported",
      "plaintext_downloaded", "file_deleted",
      "permanent_deletion",   "version_restored",
      "share_created",        "share_accessed",
      "share_revoked",        "device_paired",
      "device_revoked",       "key_rotated",
      "backup_created",       "backup_restored",
      "conflict_resolved",    "sync_integrity_failure",
      "provider_auth_failure"};
};
static_assert(static_cast<std::size_t>(core::audit::AuditEventType::kProviderAuthFailure) + 1 ==
              EnumInfo<core::audit::AuditEventType>::kTexts.size());

template <>
struct EnumInfo<core::audit::AuditSummary> {
  static constexpr std::string_view kName = "AuditSummary";
  static constexpr std::array<std::string_view, 20> kTexts = {"drive created",
                                                              "drive unlocked",
                                                              "drive unlock failed",
                                                              "drive locked",
                                                              "passphrase changed",
                                                              "folder created",
                                                              "item renamed",
                                                              "item moved",
                                                              "item moved to trash",
                                                              "item restored from trash",
                                                              "file imported",
                                                              "file exported",
                                                              "plaintext written to local disk",
                                                              "item permanently deleted",
                                                              "unreferenced objects collected",
                                                              "integrity check failed",
                                                              "encrypted backup created",
                                                              "backup restored",
                                                              "provider rejected credentials",
                                                              "remote object missing"};
};
static_assert(static_cast<std::size_t>(core::audit::AuditSummary::kRemoteObjectMissing) + 1 ==
              EnumInfo<core::audit::AuditSummary>::kTexts.size());

}  // namespace tamblorix::contracts::enums

namespace tamblorix::core::audit {

inline constexpr std::size_t kEventHashBytes = 32;
using EventHash = std::array<std::uint8_t, kEventHashBytes>;

// What a caller records. `details`, when set, is any JSON value of the caller's; it is sealed,
// so it may name what the summary may not. It must outlive the call of `append`.
struct AuditEvent {
  AuditEventType event_type = AuditEventType::kDriveCreated;
  contracts::error::Severity severity = contracts::error::Severity::kInfo;
  AuditSummary summary = AuditSummary::kDriveCreated;
  std::optional<contracts::ids::DeviceId> device_id{};
  std::optional<contracts::ids::NodeId> node_id{};
  std::optional<contracts::ids::ShareId> share_id{};
  const nlohmann::ordered_json* details = nullptr;
};

// Appends `event` as the drive's next row, chained to the last one, and returns it. `keyring`
// is the drive's unlocked keys, null while the drive is locked; only details need it: they are
// sealed under its "audit" domain key ("internal"/"audit:details_without_keyring" without a
// keyring, "drive_corrupt"/"audit:domain_key" without that key). Nothing is written when it
// fails. Run it inside the transaction of the change being audited, so that both are committed
// or neither; outside one it opens its own around reading the last hash and inserting.
[[nodiscard]] Result<AuditRow> append(db::Db& db, const contracts::ids::DriveId& drive_id,
                                      const crypto::hierarchy::DriveKeyring* keyring,
                                      const AuditEvent& event);

// The event hash of a row from its own stored fields (its event_hash field is not read).
[[nodiscard]] EventHash event_hash(const AuditRow& row);

// Checks the drive's whole chain, oldest row first, and returns how many rows it checked (0 for
// an empty log). Stops at the first broken row with "drive_corrupt" and a detail naming the
// check and the row id: "audit:chain_link:<id>" (previous hash missing, unexpected or not the
// hash of the row before), "audit:chain_hash:<id>" (a stored field changed),
// "audit:summary_vocabulary:<id>" (a summary outside the vocabulary). Changes nothing.
[[nodiscard]] Result<std::uint64_t> verify_chain(db::Db& db,
                                                 const contracts::ids::DriveId& drive_id);

}  // namespace tamblorix::core::audit
