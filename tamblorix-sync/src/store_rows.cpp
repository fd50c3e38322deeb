// Settings, devices and conflicts rows of the sync component.

#include "tamblorix/sync/store_rows.hpp"

#include <charconv>
#include <limits>

#include "store_rows_detail.hpp"
#include "tamblorix/core/setting_records.hpp"
#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::sync::store_rows {
namespace {

using core::db::Row;
using detail::lift;

// The order is tied to decode_device, which reads columns by index from 0 to 12; a column added or
// moved here must change there too. The space at the end lets sql() append the FROM clause
// directly.
constexpr std::string_view kDeviceColumns =
    "SELECT id, drive_id, display_name_encrypted, platform, public_signing_key, "
    "public_exchange_key, created_at, approved_at, last_seen_at, revoked_at, trust_state, "
    "last_sync_revision, is_self ";

// Tied in the same way to the indexes 0 to 8 in decode_conflict.
constexpr std::string_view kConflictColumns =
    "SELECT id, drive_id, node_id, conflict_type, local_version_id, remote_version_id, "
    "detected_at, resolved_at, resolution_type ";

std::string sql(std::string_view columns, std::string_view rest) {
  std::string text(columns);
  text += rest;
  return text;
}

// Field by field, not in one braced initializer: an early return from the middle of one would
// skip the destructors of the members already built (g++ 12 with statement expressions).
core::db::Result<DeviceRow> decode_device(const Row& row) {
  DeviceRow out;
  out.id = TRY(row.get<DeviceId>(0));
  out.drive_id = TRY(row.get<DriveId>(1));
  out.display_name_encrypted = TRY(row.get<std::optional<Bytes>>(2));
  out.platform = TRY(row.get<std::string>(3));
  out.public_signing_key = TRY(row.get<Bytes>(4));
  out.public_exchange_key = TRY(row.get<Bytes>(5));
  out.created_at = TRY(row.get<std::int64_t>(6));
  out.approved_at = TRY(row.get<std::optional<std::int64_t>>(7));
  out.last_seen_at = TRY(row.get<std::optional<std::int64_t>>(8));
  out.revoked_at = TRY(row.get<std::optional<std::int64_t>>(9));
  out.trust_state = TRY(row.get<TrustState>(10));
  out.last_sync_revision = TRY(row.get<std::int64_t>(11));
  out.is_self = TRY(row.get<bool>(12));
  return out;
}

core::db::Result<ConflictRow> decode_conflict(const Row& row) {
  ConflictRow out;
  out.id = TRY(row.get<ConflictId>(0));
  out.drive_id = TRY(row.get<DriveId>(1));
  out.node_id = TRY(row.get<NodeId>(2));
  out.conflict_type = TRY(row.get<ConflictType>(3));
  out.local_version_id = TRY(row.get<std::optional<VersionId>>(4));
  out.remote_version_id = TRY(row.get<std::optional<VersionId>>(5));
  out.detected_at = TRY(row.get<std::int64_t>(6));
  out.resolved_at = TRY(row.get<std::optional<std::int64_t>>(7));
  out.resolution_type = TRY(row.get<std::optional<ResolutionType>>(8));
  return out;
}

// Plain decimal digits after at most one "+", within 64 bits; anything else is nothing.
std::optional<std::uint64_t> parse_seq_text(std::string_view text) {
  // from_chars accepts no plus sign, so one is removed first: "+42" gives 42, while "++42" still
  // starts with a plus and fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requires the whole text to be used: "12a" stops at the letter and is refused, and
  // 18446744073709551616 is one too large for 64 bits and sets the error code.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The one place that forms this key, so that recording a revocation and looking it up agree on the
// spelling of the device id.
std::string revocation_key(const DeviceId& device) {
  return std::string(kRevokedDevicePrefix) + device.to_string();
}

// Compares lengths too, so a key that is only the beginning of another is not equal to it.
bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

}  // namespace

// Takes as many leading bytes of the hash as a UUID holds and writes them as id text. Nothing
// random goes in, so the same entry gets the same row id each time.
std::string entry_row_id(const journal::Hash& entry_hash) {
  contracts::ids::UuidBytes bytes{};
  std::copy_n(entry_hash.begin(), bytes.size(), bytes.begin());
  return contracts::ids::Id<struct EntryRowTag>(bytes).to_string();
}

std::string encode_blob(ByteView bytes) { return crypto::b64::encode(bytes); }

// --- Settings ---

Result<std::optional<Setting>> get_setting(Db& db, const DriveId& drive, std::string_view key) {
  auto found = TRY(lift(core::db::get_setting(db, drive, key)));
  if (!found) return std::optional<Setting>{};
  return Setting{.value_json = std::move(found->value_json),
                 .value_encrypted = std::move(found->value_encrypted)};
}

Result<void> put_setting(Db& db, const DriveId& drive, std::string_view key,
                         const std::optional<std::string>& value_json,
                         const std::optional<Bytes>& value_encrypted, std::int64_t updated_at) {
  return lift(core::db::put_setting(db, drive, key, value_json, value_encrypted, updated_at));
}

// A missing setting, one without JSON and one with unreadable text all count as 0, so the caller
// cannot tell them apart. A database error is still returned as an error.
Result<std::uint64_t> last_pushed_seq(Db& db, const DriveId& drive) {
  const auto setting = TRY(store_rows::get_setting(db, drive, kLastPushedSeqKey));
  if (!setting || !setting->value_json) return 0;
  return parse_seq_text(*setting->value_json).value_or(0);
}

// Passes the number on without comparing it with the stored one, so a caller that must not go
// backwards has to check first.
Result<void> set_last_pushed_seq(Db& db, const DriveId& drive, std::uint64_t seq,
                                 std::int64_t now) {
  return store_rows::put_setting(db, drive, kLastPushedSeqKey, std::to_string(seq), std::nullopt,
                                 now);
}

// Kept as a setting apart from the devices table, so a revocation can be recorded for a device
// that has no row yet; upsert_remote_device consults it when the device turns up. This does not
// change an existing row's trust state.
Result<void> record_device_revocation(Db& db, const DriveId& drive, const DeviceId& device,
                                      std::int64_t revoked_at) {
  return store_rows::put_setting(db, drive, revocation_key(device), std::to_string(revoked_at),
                                 std::nullopt, revoked_at);
}

// Only the presence of the key counts; the stored time is not read.
Result<bool> is_device_revoked(Db& db, const DriveId& drive, const DeviceId& device) {
  return lift(core::db::has_setting(db, drive, revocation_key(device)));
}

// --- Devices ---

Result<std::optional<DeviceRow>> self_device(Db& db, const DriveId& drive) {
  return lift(db.query_optional(
      sql(kDeviceColumns, "FROM devices WHERE drive_id = ?1 AND is_self = 1 LIMIT 1"),
      decode_device, drive));
}

Result<std::optional<DeviceRow>> device_by_id(Db& db, const DeviceId& device) {
  return lift(
      db.query_optional(sql(kDeviceColumns, "FROM devices WHERE id = ?1"), decode_device, device));
}

// Oldest first; devices with the same created_at have no fixed order among themselves.
Result<std::vector<DeviceRow>> list_devices(Db& db, const DriveId& drive) {
  return lift(
      db.query_all(sql(kDeviceColumns, "FROM devices WHERE drive_id = ?1 ORDER BY created_at"),
                   decode_device, drive));
}

// Values are bound by position, so the arguments must follow the column list exactly. TRY returns
// from the inner lambda with a database error, which lift then turns into this component's error;
// the other writes below use the same form.
Result<void> insert_device(Db& db, const DeviceRow& row) {
  return lift<void>([&]() -> core::db::Result<void> {
    TRY(db.execute(
        "INSERT INTO devices (id, drive_id, display_name_encrypted, platform, public_signing_key, "
        "public_exchange_key, created_at, approved_at, last_seen_at, revoked_at, trust_state, "
        "last_sync_revision, is_self) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)",
        row.id, row.drive_id, row.display_name_encrypted, row.platform, row.public_signing_key,
        row.public_exchange_key, row.created_at, row.approved_at, row.last_seen_at, row.revoked_at,
        row.trust_state, row.last_sync_revision, row.is_self));
    return {};
  }());
}

// The two times are kept differently. approved_at keeps its first value, while revoked_at takes
// the new time at each revocation and is otherwise left alone. Trusted at 100, revoked at 200 and
// trusted again at 300 gives approved_at 100 and revoked_at 200, so trust_state, not revoked_at,
// tells whether a device is revoked now.
Result<void> set_device_trust(Db& db, const DeviceId& device, TrustState trust, std::int64_t now) {
  const auto revoked = trust == TrustState::kRevoked ? std::optional(now) : std::nullopt;
  const auto approved = trust == TrustState::kTrusted ? std::optional(now) : std::nullopt;
  return lift<void>([&]() -> core::db::Result<void> {
    TRY(
        db.execute("UPDATE devices SET trust_state = ?2, revoked_at = COALESCE(?3, revoked_at), "
                   "approved_at = COALESCE(approved_at, ?4) WHERE id = ?1",
                   device, trust, revoked, approved));
    return {};
  }());
}

// IS NOT treats NULL as a plain value, so a device that was never seen gets its first time; with
// <> the comparison would be NULL and the row would be passed over.
Result<void> touch_device_seen(Db& db, const DeviceId& device, std::int64_t now) {
  return lift<void>([&]() -> core::db::Result<void> {
    // Entries of one device applied within the same second write the row once.
    TRY(db.execute("UPDATE devices SET last_seen_at = ?2 WHERE id = ?1 AND last_seen_at IS NOT ?2",
                   device, now));
    return {};
  }());
}

// Creates the row of a device or moves its trust state on. A recorded revocation outweighs
// `trusted` in every case. For an existing row the keys are only compared, and the sealed name is
// not written.
Result<void> upsert_remote_device(Db& db, const DriveId& drive, const DeviceId& device,
                                  ByteView signing_key, ByteView exchange_key,
                                  const std::optional<Bytes>& sealed_name, bool trusted,
                                  std::int64_t now) {
  const bool revoked = TRY(is_device_revoked(db, drive, device));
  const auto existing = TRY(device_by_id(db, device));
  if (!existing) {
    // Revocation is tested first: a device both revoked and trusted starts as revoked, with no
    // approved_at.
    const TrustState state = revoked   ? TrustState::kRevoked
                             : trusted ? TrustState::kTrusted
                                       : TrustState::kPending;
    return insert_device(
        db, DeviceRow{.id = device,
                      .drive_id = drive,
                      .display_name_encrypted = sealed_name,
                      .platform = "unknown",
                      .public_signing_key = Bytes(signing_key.begin(), signing_key.end()),
                      .public_exchange_key = Bytes(exchange_key.begin(), exchange_key.end()),
                      .created_at = now,
                      .approved_at = trusted && !revoked ? std::optional(now) : std::nullopt,
                      .revoked_at = revoked ? std::optional(now) : std::nullopt,
                      .trust_state = state});
  }
  // Keys are fixed once the row exists. This check comes before the trust changes, so a call with
  // different keys changes nothing, even when a revocation is recorded.
  if (!same_bytes(existing->public_signing_key, signing_key) ||
      !same_bytes(existing->public_exchange_key, exchange_key)) {
    return std::unexpected(SyncError::device_key_mismatch(device.to_string()));
  }
  // Skips a row that is already revoked, because set_device_trust would replace its revoked_at
  // with the current time.
  if (revoked && existing->trust_state != TrustState::kRevoked) {
    return set_device_trust(db, device, TrustState::kRevoked, now);
  }
  // Only a pending device is raised. A row already revoked stays so even without a revocation
  // setting, and a call with `trusted` false never lowers a trusted device.
  if (!revoked && trusted && existing->trust_state == TrustState::kPending) {
    return set_device_trust(db, device, TrustState::kTrusted, now);
  }
  return {};
}

// --- Conflicts ---

Result<std::optional<ConflictId>> open_conflict(Db& db, const DriveId& drive, const NodeId& node,
                                                ConflictType type) {
  // A conflict is open while resolved_at is NULL. The id is read as text and parsed afterwards, so
  // an id that does not parse looks the same to the caller as no open conflict.
  const auto text = TRY(lift(db.query_optional(
      "SELECT id FROM conflicts WHERE drive_id = ?1 AND node_id = ?2 AND conflict_type = ?3 AND "
      "resolved_at IS NULL LIMIT 1",
      core::db::column<std::string>(0), drive, node, type)));
  if (!text) return std::nullopt;
  const auto id = ConflictId::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

// Draws a new id on each call and does not look for an open conflict of the same node and type;
// open_conflict is the lookup to run first when a repeat must not add another row.
Result<ConflictId> insert_conflict(Db& db, const DriveId& drive, const NodeId& node,
                                   ConflictType type, const std::optional<VersionId>& local_version,
                                   const std::optional<VersionId>& remote_version,
                                   std::int64_t detected_at) {
  const ConflictId id = ConflictId::generate();
  TRY(lift<void>([&]() -> core::db::Result<void> {
    TRY(
        db.execute("INSERT INTO conflicts (id, drive_id, node_id, conflict_type, local_version_id, "
                   "remote_version_id, detected_at, resolved_at, resolution_type, "
                   "resolution_details_encrypted) VALUES (?1,?2,?3,?4,?5,?6,?7,NULL,NULL,NULL)",
                   id, drive, node, type, local_version, remote_version, detected_at));
    return {};
  }()));
  return id;
}

// Returns resolved conflicts as well as open ones, earliest detected first; callers tell them
// apart by resolved_at.
Result<std::vector<ConflictRow>> list_conflicts(Db& db, const DriveId& drive) {
  return lift(
      db.query_all(sql(kConflictColumns, "FROM conflicts WHERE drive_id = ?1 ORDER BY detected_at"),
                   decode_conflict, drive));
}

// The first resolution stands: after one at 100, a second call at 200 matches no row and changes
// nothing, and the caller is not told. Note that ?2 is the resolution and ?3 the time, in the
// order of the arguments.
Result<void> resolve_conflict(Db& db, const ConflictId& conflict, ResolutionType resolution,
                              std::int64_t resolved_at) {
  return lift<void>([&]() -> core::db::Result<void> {
    TRY(
        db.execute("UPDATE conflicts SET resolved_at = ?3, resolution_type = ?2 WHERE id = ?1 AND "
                   "resolved_at IS NULL",
                   conflict, resolution, resolved_at));
    return {};
  }());
}

}  // namespace tamblorix::sync::store_rows
