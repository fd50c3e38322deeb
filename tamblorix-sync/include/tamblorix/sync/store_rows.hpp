#pragma once

// Every statement the sync component runs against the catalogue: its tables sync_journal,
// devices and conflicts, and (through the core's setting records) its keys of drive_settings.
// The tables are the core's schema; this module only reads and writes rows, one statement per
// call (two for the guarded journal insert, up to three for the device upsert), and opens no
// transaction: callers that need several calls to be atomic wrap them in one of their own.
//
// Ids bind as lowercase hyphenated text, enumerations as their snake_case names, times as signed
// unix seconds, booleans as 0/1, hashes, keys and sealed values as blobs. Rows decode strictly:
// a value of the wrong storage class, an id that is not UUID text, an unknown enumeration name or
// a hash blob that is not 32 bytes fails the whole read with db "row_decode".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/sync/error.hpp"
#include "tamblorix/sync/journal.hpp"

namespace tamblorix::sync::store_rows {

using base::Bytes;
using base::ByteView;
using contracts::enums::ConflictType;
using contracts::enums::OperationType;
using contracts::enums::ResolutionType;
using contracts::enums::TrustState;
using contracts::ids::ConflictId;
using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::VersionId;
using core::db::Db;
using error::Result;
using error::SyncError;

inline constexpr std::string_view kLastPushedSeqKey = "sync_last_pushed_seq";
inline constexpr std::string_view kRevokedDevicePrefix = "revoked_device:";
inline constexpr std::string_view kDeviceIdentityKey = "device_identity";

struct DeviceRow {
  DeviceId id{};
  DriveId drive_id{};
  std::optional<Bytes> display_name_encrypted{};
  std::string platform;
  Bytes public_signing_key;
  Bytes public_exchange_key;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> approved_at{};
  std::optional<std::int64_t> last_seen_at{};
  std::optional<std::int64_t> revoked_at{};
  TrustState trust_state = TrustState::kPending;
  std::int64_t last_sync_revision = 0;
  bool is_self = false;

  friend bool operator==(const DeviceRow&, const DeviceRow&) = default;
};

struct JournalRow {
  std::string id;  // UUID text made from the entry hash
  DriveId drive_id{};
  std::string device_id;  // as stored, not parsed
  std::uint64_t sequence_number = 0;
  std::string operation_type;  // parsed only by to_signed_entry
  std::string object_type;
  std::string object_id;
  Bytes payload_encrypted;
  journal::Hash payload_hash{};
  Bytes signature;  // any length; to_signed_entry checks it
  std::optional<journal::Hash> parent_entry_hash{};
  journal::Hash entry_hash{};
  std::int64_t created_at = 0;
  std::optional<std::int64_t> applied_at{};

  // The entry the row stores. In this order: an unknown operation name is malformed
  // "journal:operation_type", an unknown object type "journal:object_type", a signature that is
  // not 64 bytes "journal:signature_length". A NULL parent becomes 32 zero bytes, a negative
  // created_at 0.
  [[nodiscard]] Result<journal::SignedEntry> to_signed_entry() const;

  friend bool operator==(const JournalRow&, const JournalRow&) = default;
};

// The columns of a pending entry that do not need its payload.
struct JournalKey {
  std::string device_id;
  std::uint64_t sequence_number = 0;
  std::string operation_type;
  std::string object_type;
  std::string object_id;

  friend bool operator==(const JournalKey&, const JournalKey&) = default;
};

struct ConflictRow {
  ConflictId id{};
  DriveId drive_id{};
  NodeId node_id{};
  ConflictType conflict_type{};
  std::optional<VersionId> local_version_id{};
  std::optional<VersionId> remote_version_id{};
  std::int64_t detected_at = 0;
  std::optional<std::int64_t> resolved_at{};
  std::optional<ResolutionType> resolution_type{};

  friend bool operator==(const ConflictRow&, const ConflictRow&) = default;
};

struct Setting {
  std::optional<std::string> value_json;
  std::optional<Bytes> value_encrypted;
};

// The row id of a stored entry: the first 16 bytes of its hash as 8-4-4-4-12 lowercase hex, no
// version or variant bits set, so one entry has the same row id on every device.
[[nodiscard]] std::string entry_row_id(const journal::Hash& entry_hash);

// Bytes as unpadded base64url, for the byte fields of journal payloads.
[[nodiscard]] std::string encode_blob(ByteView bytes);

// --- Settings ---

[[nodiscard]] Result<std::optional<Setting>> get_setting(Db& db, const DriveId& drive,
                                                         std::string_view key);
// Inserts or replaces; both value columns are overwritten.
[[nodiscard]] Result<void> put_setting(Db& db, const DriveId& drive, std::string_view key,
                                       const std::optional<std::string>& value_json,
                                       const std::optional<Bytes>& value_encrypted,
                                       std::int64_t updated_at);
// The highest own seq already published: value_json read as unsigned decimal with one optional
// "+"; absent, NULL or unreadable gives 0. Only a database failure is an error.
[[nodiscard]] Result<std::uint64_t> last_pushed_seq(Db& db, const DriveId& drive);
[[nodiscard]] Result<void> set_last_pushed_seq(Db& db, const DriveId& drive, std::uint64_t seq,
                                               std::int64_t now);
[[nodiscard]] Result<void> record_device_revocation(Db& db, const DriveId& drive,
                                                    const DeviceId& device,
                                                    std::int64_t revoked_at);
// True for any revocation row of the device, whatever its values.
[[nodiscard]] Result<bool> is_device_revoked(Db& db, const DriveId& drive, const DeviceId& device);

// --- Devices ---

[[nodiscard]] Result<std::optional<DeviceRow>> self_device(Db& db, const DriveId& drive);
[[nodiscard]] Result<std::optional<DeviceRow>> device_by_id(Db& db, const DeviceId& device);
// By created_at, oldest first.
[[nodiscard]] Result<std::vector<DeviceRow>> list_devices(Db& db, const DriveId& drive);
// A second row with the same id fails with the engine's constraint error.
[[nodiscard]] Result<void> insert_device(Db& db, const DeviceRow& row);
// Revoking stamps revoked_at with `now` (every time); trusting sets approved_at only when it was
// never set; pending changes neither time. An unknown id changes nothing.
[[nodiscard]] Result<void> set_device_trust(Db& db, const DeviceId& device, TrustState trust,
                                            std::int64_t now);
[[nodiscard]] Result<void> touch_device_seen(Db& db, const DeviceId& device, std::int64_t now);
// Records another device announced by pairing or by a device_added entry. A new device is
// inserted (revoked when a revocation row exists, else trusted or pending); a known one with
// other keys fails with device_key_mismatch and stays unchanged; a known one with the same keys
// only moves towards revoked, or from pending to trusted. Never un-revokes.
[[nodiscard]] Result<void> upsert_remote_device(Db& db, const DriveId& drive,
                                                const DeviceId& device, ByteView signing_key,
                                                ByteView exchange_key,
                                                const std::optional<Bytes>& sealed_name,
                                                bool trusted, std::int64_t now);

// --- Journal ---

[[nodiscard]] Result<std::optional<JournalRow>> entry_by_seq(Db& db, const DriveId& drive,
                                                             std::string_view device_id,
                                                             std::uint64_t seq);
// What decides whether a stored entry is the one met again and whether it waits: its hash and
// applied time, read without the payload.
struct EntryState {
  journal::Hash entry_hash{};
  std::optional<std::int64_t> applied_at;
};
[[nodiscard]] Result<std::optional<EntryState>> entry_state(Db& db, const DriveId& drive,
                                                            std::string_view device_id,
                                                            std::uint64_t seq);
// Stores the entry. The same entry (same hash at that device and seq) again: nothing, success.
// Another entry at that device and seq: equivocation, the first row untouched.
[[nodiscard]] Result<void> insert_entry(Db& db, const DriveId& drive,
                                        const journal::SignedEntry& entry,
                                        std::optional<std::int64_t> applied_at);
// Keeps the first applied_at of an entry already marked; no row changed is no error.
[[nodiscard]] Result<void> mark_applied(Db& db, const DriveId& drive, std::string_view device_id,
                                        std::uint64_t seq, std::int64_t applied_at);
// Every pending row, payloads included, by device id text then seq. Memory grows with the
// backlog; for a sweep prefer for_each_unapplied.
[[nodiscard]] Result<std::vector<JournalRow>> unapplied_in_order(Db& db, const DriveId& drive);
// The same rows in the same order, handed to `visit` one at a time: keys are read in pages and
// each row is read whole only when its turn comes, so one full row is held at a time. `visit`
// may change the journal (mark rows applied); rows after the current key are read as they are
// then. Stops at the first error, `visit`'s included.
[[nodiscard]] Result<void> for_each_unapplied(
    Db& db, const DriveId& drive, const std::function<Result<void>(const JournalRow&)>& visit);
// The keys of the same rows in the same order, read in pages; `visit` may change the journal.
// Stops at the first error, `visit`'s included.
[[nodiscard]] Result<void> for_each_unapplied_key(
    Db& db, const DriveId& drive, const std::function<Result<void>(const JournalKey&)>& visit);
// The pending entries of one operation, without payloads, by device id text then seq.
[[nodiscard]] Result<std::vector<JournalKey>> unapplied_keys_of_operation(Db& db,
                                                                          const DriveId& drive,
                                                                          OperationType operation);
// The pending entries of one device without their payloads, by seq: enough to turn a revoked
// author's backlog into conflicts without loading it.
[[nodiscard]] Result<std::vector<JournalKey>> unapplied_keys_for_device(Db& db,
                                                                        const DriveId& drive,
                                                                        std::string_view device_id);
[[nodiscard]] Result<std::uint64_t> count_unapplied_for_device(Db& db, const DriveId& drive,
                                                               std::string_view device_id);
[[nodiscard]] Result<bool> entry_exists_for_object(Db& db, const DriveId& drive,
                                                   std::string_view operation,
                                                   std::string_view object_id);
[[nodiscard]] Result<std::vector<JournalRow>> entries_for_object_excluding_device(
    Db& db, const DriveId& drive, std::string_view operation, std::string_view object_id,
    std::string_view device_id);
// 0 when the device has no entry.
[[nodiscard]] Result<std::uint64_t> last_seq(Db& db, const DriveId& drive,
                                             std::string_view device_id);
// 32 zero bytes when the device has no entry; a stored hash that is not 32 bytes is malformed
// "journal:chain_tip".
[[nodiscard]] Result<journal::Hash> chain_tip(Db& db, const DriveId& drive,
                                              std::string_view device_id);

// --- Conflicts ---

// An unresolved conflict of that node and type; a stored id that is not UUID text counts as none.
[[nodiscard]] Result<std::optional<ConflictId>> open_conflict(Db& db, const DriveId& drive,
                                                              const NodeId& node,
                                                              ConflictType type);
// A new conflict with a fresh id, whether or not an open one exists.
[[nodiscard]] Result<ConflictId> insert_conflict(Db& db, const DriveId& drive, const NodeId& node,
                                                 ConflictType type,
                                                 const std::optional<VersionId>& local_version,
                                                 const std::optional<VersionId>& remote_version,
                                                 std::int64_t detected_at);
// Resolved ones included, by detected_at.
[[nodiscard]] Result<std::vector<ConflictRow>> list_conflicts(Db& db, const DriveId& drive);
// An unknown or already resolved conflict changes nothing and succeeds.
[[nodiscard]] Result<void> resolve_conflict(Db& db, const ConflictId& conflict,
                                            ResolutionType resolution, std::int64_t resolved_at);

}  // namespace tamblorix::sync::store_rows
