#pragma once

// Applying one stored remote entry to the local catalogue. apply_entry checks the entry's
// author, opens and parses its payload and applies it in one catalogue transaction through
// dispatch_payload, which holds one rule per operation and asks the conflict decisions where
// the entry competes with a local change. Integrity failures are written to the audit log after
// the rollback, so the log keeps them although the entry left no trace.
//
// Payload field kinds: an id is a JSON string holding a UUID; bytes a JSON string of unpadded
// base64url; an integer a JSON integer within signed 64 bits (no fraction); a text a JSON
// string; an optional field may be absent or null, both meaning "not given". A missing or
// mistyped field fails with malformed and the field's name as code unless a rule names another.
//
// Thread use: the sync pass's blocking thread, on the catalogue connection it owns meanwhile.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/sync/error.hpp"
#include "tamblorix/sync/journal.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::apply {

using contracts::ids::NodeId;
using core::db::Db;
using core::lifecycle::DriveSession;
using error::ErrorKind;
using error::Result;
using journal::SignedEntry;

// Limits of an opened payload's JSON.
inline constexpr std::uint64_t kMaxPayloadBytes = 262'144;
inline constexpr std::uint64_t kMaxPayloadDepth = 6;
// A move compares the new parent and at most this many of its ancestors with the moved node.
inline constexpr int kMaxAncestorComparisons = 4098;

enum class ApplyOutcome : std::uint8_t {
  kApplied,     // the change was made, or the operation has none to make
  kUnchanged,   // already applied, or the node or version it creates exists
  kConflicted,  // a conflict was recorded or found open; the change made or withheld as decided
};

// The kinds that mean the entry itself is bad or not allowed (malformed through
// unknown_operation): counted as integrity failures and audited, while the entry stays pending.
[[nodiscard]] bool is_integrity_kind(ErrorKind kind);

// Applies `entry` as read back from the catalogue. In this order:
//   malformed "entry:foreign_drive"   the entry names another drive (not audited)
//   unknown_device                    no devices row for its author (audited "unknown_device"),
//                                     or one that is pending or has a revocation time (not)
//   device_revoked                    its author is revoked (audited "revoked_device")
//   crypto                            the payload does not open under the journal key
//   malformed "payload:json"          not JSON within kMaxPayloadBytes and kMaxPayloadDepth
//   malformed "payload:not_object"    not an object
// then the transaction: the entry must be stored (missing_local_row "journal"); one already
// applied is kUnchanged; else dispatch_payload, mark applied, touch the author's last_seen_at,
// commit. Integrity failures of the transaction are audited with their kind's code after the
// rollback; a failing audit is returned instead.
[[nodiscard]] Result<ApplyOutcome> apply_entry(Db& db, const DriveSession& session,
                                               const SignedEntry& entry);

// What a caller that holds a transaction open runs before an integrity event is written: it
// commits that transaction, since events are written outside every transaction.
using BeforeEvent = std::function<Result<void>()>;

// The same with the author's devices row as the caller judged it, instead of reading it again:
// the sync pass judges device_revoked entries by the trust read when its sweep began, so two
// devices revoking each other in one sweep both end revoked. With a transaction open the entry
// is applied in a savepoint of it (rolled back alone on failure), and `before_event` runs before
// each integrity event; its failure is returned instead.
[[nodiscard]] Result<ApplyOutcome> apply_entry(Db& db, const DriveSession& session,
                                               const SignedEntry& entry,
                                               const std::optional<store_rows::DeviceRow>& author,
                                               const BeforeEvent& before_event = {});

// The key check of the entry's operation, then its rule. REQUIRES: a transaction is open (the
// caller's); `now` is the apply time of every write.
[[nodiscard]] Result<ApplyOutcome> dispatch_payload(Db& db, const DriveSession& session,
                                                    const SignedEntry& entry,
                                                    const nlohmann::json& payload,
                                                    std::int64_t now);

// True when `moved` is `new_parent` or one of its ancestors. The walk ends without a cycle at a
// node that is absent or has no parent; after kMaxAncestorComparisons comparisons without a
// cycle it fails with malformed "node_moved:ancestor_depth". Catalogue failure: drive.
[[nodiscard]] Result<bool> ancestor_check(Db& db, const NodeId& moved, const NodeId& new_parent);

// The drive setting prefix under which each refusal already recorded is noted.
inline constexpr std::string_view kRefusalPrefix = "sync_refused/";

// Appends a "sync_integrity_failure" event (critical, "integrity check failed", sealed details
// {"code": code}, naming `device` when given) for what `subject` names (the refused head or
// entry: a device with the digest of the bytes refused, or an entry's device and seq), once: a
// refusal already recorded is not recorded again, so a bad head or entry that every pass meets
// anew leaves one event, not one per pass. Runs in a transaction of its own, or a savepoint of the
// caller's; answers whether it recorded. Failure: db or drive.
[[nodiscard]] Result<bool> audit_integrity(Db& db, const DriveSession& session,
                                           std::string_view code, std::string_view subject,
                                           const std::optional<contracts::ids::DeviceId>& device =
                                               std::nullopt);

// How many integrity events the drive has, for counting those a step records.
[[nodiscard]] Result<std::uint64_t> integrity_event_count(Db& db, const DriveSession& session);

}  // namespace tamblorix::sync::apply
