// Applying one stored remote entry: the author check, the payload, the transaction and the
// integrity events.

#include "tamblorix/sync/apply.hpp"

#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "write_scope.hpp"

namespace tamblorix::sync::apply {
namespace {

using contracts::enums::TrustState;
using contracts::ids::DeviceId;
using error::SyncError;

// One stored entry, as the subject of a refusal: its device, seq and hash.
std::string entry_subject(const SignedEntry& entry) {
  // With the hash in the subject, two different entries at one device and seq count as two
  // refusals, while the same entry met again gives the same text and so the same note in
  // audit_integrity.
  return "entry/" + entry.device_id + "/" + std::to_string(entry.seq) + "/" +
         crypto::b64::encode(entry.entry_hash);
}

// An integrity event about `entry`, after the caller's transaction is settled.
Result<void> record(Db& db, const DriveSession& session, std::string_view code,
                    const SignedEntry& entry, const BeforeEvent& before_event) {
  // The callback runs first; if it fails, its error is returned and no event is written. The bool
  // of audit_integrity is dropped, so a refusal noted earlier also counts as success.
  if (before_event) TRY(before_event());
  TRY(audit_integrity(db, session, code, entry_subject(entry)));
  return {};
}

// An id that does not parse gives the same empty result as an id without a row, so check_author
// treats both as an unknown device.
Result<std::optional<store_rows::DeviceRow>> read_author(Db& db, const SignedEntry& entry) {
  const auto device = DeviceId::parse(entry.device_id);
  if (!device) return std::optional<store_rows::DeviceRow>{};
  return store_rows::device_by_id(db, *device);
}

// Fails unless the author may write: unknown and revoked authors are audited, a pending one or
// one with a revocation time set only waits.
Result<void> check_author(Db& db, const DriveSession& session, const SignedEntry& entry,
                          const std::optional<store_rows::DeviceRow>& author,
                          const BeforeEvent& before_event) {
  if (!author) {
    TRY(record(db, session, "unknown_device", entry, before_event));
    return std::unexpected(SyncError::unknown_device(entry.device_id));
  }
  // Tested before the waiting case below, which also looks at revoked_at: a device whose state is
  // revoked must be audited, not left to wait.
  if (author->trust_state == TrustState::kRevoked) {
    TRY(record(db, session, "revoked_device", entry, before_event));
    return std::unexpected(SyncError::device_revoked(entry.device_id));
  }
  // Same error as for an unknown author, but without an event.
  if (author->trust_state == TrustState::kPending || author->revoked_at) {
    return std::unexpected(SyncError::unknown_device(entry.device_id));
  }
  return {};
}

// Opens the payload with the journal key, then parses it under size and depth limits. A key or
// decryption failure returns without an event from here; the two JSON failures are recorded as
// "malformed", and their finer name travels in the returned error.
Result<nlohmann::json> parse_payload(Db& db, const DriveSession& session, const SignedEntry& entry,
                                     const BeforeEvent& before_event) {
  const auto key = session.keyring().domain(crypto::hierarchy::kSyncJournal);
  if (!key) return std::unexpected(SyncError::from_crypto(key.error()));
  const auto plain = TRY(entry.open_payload(key->get().span()));
  auto parsed = crypto::jsonguard::parse_hardened(
      base::ByteView(plain), {.max_bytes = kMaxPayloadBytes, .max_depth = kMaxPayloadDepth});
  std::string_view failure;
  if (!parsed) {
    failure = "payload:json";
  } else if (!parsed->is_object()) {
    failure = "payload:not_object";
  }
  if (!failure.empty()) {
    TRY(record(db, session, "malformed", entry, before_event));
    return std::unexpected(SyncError::malformed(std::string(failure)));
  }
  return std::move(*parsed);
}

// The stored check, the payload's changes and the applied mark share one scope, and an error in
// any step returns before the commit.
Result<ApplyOutcome> apply_in_transaction(Db& db, const DriveSession& session,
                                          const SignedEntry& entry, const nlohmann::json& payload,
                                          std::int64_t now) {
  auto scope = TRY(WriteScope::begin(db, "apply_entry"));
  const auto& drive = session.drive_id();
  // Stored already (as every entry a pass applies is): one read says whether it is this entry
  // and whether it waits.
  const auto stored = TRY(store_rows::entry_state(db, drive, entry.device_id, entry.seq));
  // Refused before any write, so the payload of a second entry at a taken seq is not dispatched.
  if (stored && stored->entry_hash != entry.entry_hash) {
    return std::unexpected(SyncError::equivocation(entry.device_id, entry.seq));
  }
  if (!stored) TRY(store_rows::insert_entry(db, drive, entry, std::nullopt));
  ApplyOutcome outcome = ApplyOutcome::kUnchanged;
  // An entry with an applied time skips this block and gives kUnchanged, so applying it twice does
  // not repeat its changes. The mark follows the dispatch: a payload that fails must leave the
  // entry waiting.
  if (!stored || !stored->applied_at) {
    outcome = TRY(dispatch_payload(db, session, entry, payload, now));
    TRY(store_rows::mark_applied(db, drive, entry.device_id, entry.seq, now));
    if (const auto device = DeviceId::parse(entry.device_id)) {
      TRY(store_rows::touch_device_seen(db, *device, now));
    }
  }
  TRY(scope.commit());
  return outcome;
}

}  // namespace

// A range test on the declaration order of ErrorKind: a kind added or moved between these two
// becomes an integrity kind, and its failures are then audited by apply_entry.
bool is_integrity_kind(ErrorKind kind) {
  return kind >= ErrorKind::kMalformed && kind <= ErrorKind::kUnknownOperation;
}

// Reads the author for this one call; a caller that already holds the row passes it to the
// overload below.
Result<ApplyOutcome> apply_entry(Db& db, const DriveSession& session, const SignedEntry& entry) {
  return apply_entry(db, session, entry, TRY(read_author(db, entry)));
}

Result<ApplyOutcome> apply_entry(Db& db, const DriveSession& session, const SignedEntry& entry,
                                 const std::optional<store_rows::DeviceRow>& author,
                                 const BeforeEvent& before_event) {
  // Comes before the author check, so an entry of another drive is refused without an event.
  if (entry.drive_id != session.binding()) {
    return std::unexpected(SyncError::malformed("entry:foreign_drive"));
  }
  TRY(check_author(db, session, entry, author, before_event));
  const auto payload = TRY(parse_payload(db, session, entry, before_event));
  const std::int64_t now = core::now_unix();
  auto applied = apply_in_transaction(db, session, entry, payload, now);
  // The entry's scope has ended by now, so the event gets a transaction of its own and does not
  // share the fate of the failed one. If recording fails, that error replaces the original.
  if (!applied && is_integrity_kind(applied.error().kind())) {
    TRY(record(db, session, applied.error().code(), entry, before_event));
  }
  return applied;
}

// Walks from the new parent towards the root; true means the move would close a loop. With C below
// B below A, moving A under C compares C, B and A, and gives true at the third.
Result<bool> ancestor_check(Db& db, const NodeId& moved, const NodeId& new_parent) {
  NodeId current = new_parent;
  for (int compared = 1;; ++compared) {
    if (current == moved) return true;
    // The bound also ends a walk over parent links that already form a loop.
    if (compared == kMaxAncestorComparisons) {
      return std::unexpected(SyncError::malformed("node_moved:ancestor_depth"));
    }
    auto row = core::db::get_node(db, current);
    if (!row) return std::unexpected(SyncError::from_drive(std::move(row).error()));
    if (!*row || !(*row)->parent_id) return false;
    current = *(*row)->parent_id;
  }
}

// True when the event was appended now, false when the same code and subject were noted before.
// The device goes into the event but not into the key.
Result<bool> audit_integrity(Db& db, const DriveSession& session, std::string_view code,
                             std::string_view subject,
                             const std::optional<contracts::ids::DeviceId>& device) {
  // The note's key: a digest of what was refused and why, which names neither in the clear.
  std::string refused(code);
  // The zero byte keeps the boundary between the parts: "ab" with "c" and "a" with "bc" would
  // otherwise give one digest.
  refused.push_back('\0');
  refused.append(subject);
  const auto digest = crypto::blake3::blake3_hash(base::ByteView(
      reinterpret_cast<const std::uint8_t*>(refused.data()), refused.size()));
  // Half of the 32-byte digest, 16 bytes, is enough to tell refusals apart and keeps the key
  // short.
  const std::string key =
      std::string(kRefusalPrefix) +
      crypto::b64::encode(base::ByteView(digest.data(), digest.size() / 2));

  // Lookup, note and event belong together: a note without its event would silence the refusal for
  // good, an event without its note would be repeated at the next meeting.
  auto scope = TRY(WriteScope::begin(db, "integrity_event"));
  if (TRY(store_rows::get_setting(db, session.drive_id(), key))) return false;
  const std::int64_t now = core::now_unix();
  // Both values stay empty because the presence of the row is the whole message.
  TRY(store_rows::put_setting(db, session.drive_id(), key, std::nullopt, std::nullopt, now));
  const nlohmann::ordered_json details = {{"code", code}};
  const core::audit::AuditEvent event{
      .event_type = core::audit::AuditEventType::kSyncIntegrityFailure,
      .severity = contracts::error::Severity::kCritical,
      .summary = core::audit::AuditSummary::kIntegrityCheckFailed,
      .device_id = device,
      .details = &details};
  auto appended = core::audit::append(db, session.drive_id(), &session.keyring(), event);
  if (!appended) return std::unexpected(SyncError::from_drive(std::move(appended).error()));
  TRY(scope.commit());
  return true;
}

// Meeting a refusal again does not raise this count, since audit_integrity appends its event once.
Result<std::uint64_t> integrity_event_count(Db& db, const DriveSession& session) {
  auto count = core::db::count_audit_events(
      db, session.drive_id(),
      contracts::enums::as_str(core::audit::AuditEventType::kSyncIntegrityFailure));
  if (!count) return std::unexpected(SyncError::from_drive(std::move(count).error()));
  return *count;
}

}  // namespace tamblorix::sync::apply
