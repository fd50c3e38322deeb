/*
 * Pairs each enum class with a compile-time table of texts and converts between the two by array
 * index. as_str uses the value's number as the index, and from_str searches the table and turns
 * the index it finds back into a value. No enumerator is given an explicit number, so both
 * directions rest on the enumerators and the texts standing in the same order. Adding, removing or
 * moving a value therefore means the same change in both lists.
 */
#pragma once

// The closed enumerations shared by every component. Each value has exactly one snake_case text,
// the same in the catalogue's CHECK lists, on the wire and at the user interface. A value's
// number is its position in declaration order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace tamblorix::contracts::enums {

// Name and texts of one enumeration, in declaration order. Specialised below for each one.
template <class E>
struct EnumInfo;

// Specialises EnumInfo for one enumeration; the semicolon comes from the place of use. The lambda
// puts the texts in a local array just to count them, so the size of kTexts need not be written
// out: the three texts of TrustState give an array of 3. That count comes from the texts alone and
// is not compared with the enumerators, so keeping the lists equally long is up to the editor.
// kName is the type's name as spelled in the call and ends up in from_str's message.
#define TAMBLORIX_ENUM_INFO(Type, ...)                                     \
  template <>                                                              \
  struct EnumInfo<Type> {                                                  \
    static constexpr std::string_view kName = #Type;                       \
    static constexpr std::array<std::string_view, [] {                     \
      std::string_view t[] = {__VA_ARGS__};                                \
      return sizeof t / sizeof t[0];                                       \
    }()> kTexts = {__VA_ARGS__};                                           \
  }

enum class ProviderType : std::uint8_t { kLocalFolder, kWebdav, kS3Compatible, kTamblorixCompatible, kTestMemory };
TAMBLORIX_ENUM_INFO(ProviderType, "local_folder", "webdav", "s3_compatible", "tamblorix_compatible",
                    "test_memory");

enum class TrustState : std::uint8_t { kPending, kTrusted, kRevoked };
TAMBLORIX_ENUM_INFO(TrustState, "pending", "trusted", "revoked");

enum class OperationType : std::uint8_t {
  kNodeCreated, kNodeRenamed, kNodeMoved, kNodeCopied, kVersionAdded, kNodeTrashed,
  kNodeRestored, kNodeDeleted, kFolderShared, kShareRevoked, kDeviceAdded, kDeviceRevoked,
  kKeyRotated, kProviderChanged, kConflictResolved
};
// The rows of the two lists break at different places, so match them by position, not by row:
// kVersionAdded is the fifth enumerator, number 4, and "version_added" is the fifth text although
// it opens the second row.
TAMBLORIX_ENUM_INFO(OperationType, "node_created", "node_renamed", "node_moved", "node_copied",
                    "version_added", "node_trashed", "node_restored", "node_deleted",
                    "folder_shared", "share_revoked", "device_added", "device_revoked",
                    "key_rotated", "provider_changed", "conflict_resolved");

enum class ConflictType : std::uint8_t {
  kConcurrentEdit, kDeleteVsEdit, kRenameDivergence, kMoveDivergence, kNameCollision,
  kSharedFolderDrift, kMissedKeyRotation, kRevokedDeviceWrite
};
TAMBLORIX_ENUM_INFO(ConflictType, "concurrent_edit", "delete_vs_edit", "rename_divergence",
                    "move_divergence", "name_collision", "shared_folder_drift",
                    "missed_key_rotation", "revoked_device_write");

enum class TransferDirection : std::uint8_t { kUpload, kDownload, kRemoteDelete, kRemoteCopy, kVerification };
TAMBLORIX_ENUM_INFO(TransferDirection, "upload", "download", "remote_delete", "remote_copy",
                    "verification");

enum class TransferStatus : std::uint8_t {
  kQueued, kRunning, kPaused, kComplete, kFailed, kCancelled, kWaitingForNetwork,
  kWaitingForUnlock, kWaitingForProvider
};
TAMBLORIX_ENUM_INFO(TransferStatus, "queued", "running", "paused", "complete", "failed",
                    "cancelled", "waiting_for_network", "waiting_for_unlock",
                    "waiting_for_provider");

enum class ResolutionType : std::uint8_t { kKeptLocal, kKeptRemote, kKeptBoth, kMerged, kDeletedBoth };
TAMBLORIX_ENUM_INFO(ResolutionType, "kept_local", "kept_remote", "kept_both", "merged",
                    "deleted_both");

// Some texts recur in other enumerations with another number: "revoked" is 3 here but 2 in
// TrustState. A text or number means something only together with its type, which is why from_str
// must be told the type.
enum class ShareStatus : std::uint8_t { kPending, kActive, kExpired, kRevoked };
TAMBLORIX_ENUM_INFO(ShareStatus, "pending", "active", "expired", "revoked");

enum class ShareType : std::uint8_t { kDirectRecipient, kTrustedDevice, kEncryptedLink, kSharedFolder };
TAMBLORIX_ENUM_INFO(ShareType, "direct_recipient", "trusted_device", "encrypted_link",
                    "shared_folder");

enum class SharePermission : std::uint8_t { kViewOnly, kViewDownload, kEdit, kUploadOnly, kManager };
TAMBLORIX_ENUM_INFO(SharePermission, "view_only", "view_download", "edit", "upload_only",
                    "manager");

enum class LocalState : std::uint8_t { kMissing, kPresent, kVerifying, kCorrupt, kEvicted };
TAMBLORIX_ENUM_INFO(LocalState, "missing", "present", "verifying", "corrupt", "evicted");

enum class RemoteState : std::uint8_t {
  kNotUploaded, kUploading, kUploaded, kVerified, kMissingRemote, kTombstoned
};
TAMBLORIX_ENUM_INFO(RemoteState, "not_uploaded", "uploading", "uploaded", "verified",
                    "missing_remote", "tombstoned");

enum class NodeType : std::uint8_t { kFile, kFolder, kSymlinkPlaceholder, kSharedMount, kConflictCopy };
TAMBLORIX_ENUM_INFO(NodeType, "file", "folder", "symlink_placeholder", "shared_mount",
                    "conflict_copy");

enum class SyncState : std::uint8_t {
  kLocalOnly, kQueued, kUploading, kSynced, kDownloading, kRemoteOnly, kConflicted, kError
};
TAMBLORIX_ENUM_INFO(SyncState, "local_only", "queued", "uploading", "synced", "downloading",
                    "remote_only", "conflicted", "error");

// kConflictCopy shares its text with the NodeType value of that name, but is number 5 here and 4
// there, so numbers must not be carried from one enumeration to the other.
enum class ChangeType : std::uint8_t {
  kCreated, kModified, kRestored, kRenamed, kMerged, kConflictCopy, kImported
};
TAMBLORIX_ENUM_INFO(ChangeType, "created", "modified", "restored", "renamed", "merged",
                    "conflict_copy", "imported");

// The macro is undefined after this table, so a further enumeration has to go above that point.
enum class ObjectType : std::uint8_t {
  kChunk, kManifest, kJournalEntry, kJournalHead, kDriveDescriptor, kShareEnvelope, kBackupArchive
};
TAMBLORIX_ENUM_INFO(ObjectType, "chunk", "manifest", "journal_entry", "journal_head",
                    "drive_descriptor", "share_envelope", "backup_archive");

#undef TAMBLORIX_ENUM_INFO

// The value's text.
template <class E>
[[nodiscard]] constexpr std::string_view as_str(E value) {
  // The index is not checked, so value must be a declared enumerator; a number cast from outside
  // has to be tested against the table's size first. For example, TrustState::kTrusted is 1 and
  // gives "trusted". The view points at a string literal and stays valid for the whole run.
  return EnumInfo<E>::kTexts[static_cast<std::size_t>(value)];
}

// The value whose text equals `text` byte for byte (no case folding, no trimming), or the
// message "unknown <Type>: <text>" with the input unchanged.
template <class E>
[[nodiscard]] std::expected<E, std::string> from_str(std::string_view text) {
  const auto& texts = EnumInfo<E>::kTexts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index is the value's number: "expired" is found at 2 in ShareStatus, which is kExpired.
    if (texts[i] == text) return static_cast<E>(i);
  }
  // Asking for a TrustState with "Trusted" gives "unknown TrustState: Trusted". The message owns
  // its copy of the text, so it may outlive the input.
  std::string message = "unknown ";
  message.append(EnumInfo<E>::kName).append(": ").append(text);
  return std::unexpected(std::move(message));
}

// EnumInfo is only declared for types without a table, so naming kName there fails and this
// overload drops out. Without the constraint the template would offer itself for unrelated types
// as well and fail inside as_str or compete with their own operators.
template <class E>
  requires requires { EnumInfo<E>::kName; }
std::ostream& operator<<(std::ostream& os, E value) {
  return os << as_str(value);
}

}  // namespace tamblorix::contracts::enums
