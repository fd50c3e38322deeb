#pragma once

// Local journalling: each change made on this device becomes the next signed entry of this
// device's journal. The changed rows are read back to fill the entry's payload; the entry is
// sealed, signed and chained by journal::build_entry and stored as applied.
//
// An entry is recorded in a transaction of its own when none is open, or in a savepoint of the
// transaction the caller has open. The second form lets a tree change or an import record its
// entry in the same commit as the change (journal_after, journal_after_import): a crash can then
// never leave a committed change without its entry, and a journalling failure rolls back only
// the entry.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/sync/error.hpp"
#include "tamblorix/sync/identity.hpp"
#include "tamblorix/sync/journal.hpp"

namespace tamblorix::sync::engine {

using contracts::enums::OperationType;
using contracts::ids::DeviceId;
using contracts::ids::NodeId;
using contracts::ids::VersionId;
using core::db::Db;
using core::lifecycle::DriveSession;
using error::Result;
using identity::DeviceIdentity;
using journal::JournalObjectType;
using journal::SignedEntry;

// One local change to journal. The kinds, in this order, and what each names:
// node kinds the node; kVersionAdded the node and the version; device kinds the device.
struct LocalChange {
  enum class Kind : std::uint8_t {
    kNodeCreated,
    kNodeRenamed,
    kNodeMoved,
    kNodeTrashed,
    kNodeRestored,
    kNodeDeleted,
    kVersionAdded,
    kDeviceAdded,
    kDeviceRevoked,
  };

  Kind kind = Kind::kNodeCreated;
  NodeId node{};
  VersionId version{};
  DeviceId device{};

  // REQUIRES: `kind` is one of the six node kinds.
  [[nodiscard]] static LocalChange of_node(Kind kind, const NodeId& node) {
    return {.kind = kind, .node = node};
  }
  [[nodiscard]] static LocalChange version_added(const NodeId& node, const VersionId& version) {
    return {.kind = Kind::kVersionAdded, .node = node, .version = version};
  }
  [[nodiscard]] static LocalChange device_added(const DeviceId& device) {
    return {.kind = Kind::kDeviceAdded, .device = device};
  }
  [[nodiscard]] static LocalChange device_revoked(const DeviceId& device) {
    return {.kind = Kind::kDeviceRevoked, .device = device};
  }
};

// The counters of one sync pass, all from 0.
struct SyncReport {
  std::uint64_t pulled = 0;              // remote entries fetched, verified and stored
  std::uint64_t applied = 0;             // entries applied (conflicted ones included)
  std::uint64_t conflicts = 0;           // conflicts recorded while applying
  std::uint64_t pushed = 0;              // own entries newly written to the provider
  std::uint64_t integrity_failures = 0;  // integrity events recorded during the pass

  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// Applies every stored remote entry that may be applied, adding to `report`'s applied,
// conflicts and integrity_failures. Works in sweeps over the pending entries, device_revoked
// entries first, then the others by device id text and seq; a sweep that applied something
// (or found it already applied) is followed by another, so an entry that waited for another
// one's node is applied in the same call. Per author:
// - trusted and not revoked: apply::apply_entry. Waiting for a node, parent or journal row
//   leaves the entry pending; an integrity failure is counted (audited by apply_entry) and
//   leaves it pending, to be tried and counted again in the next sweep;
// - revoked: a revoked write. Each of the author's pending entries is visited in the sweep the
//   author is first found revoked, and not again in this call: a revoked_device_write conflict
//   on the node the entry names (the version's node, else the root) unless one is open, then
//   an integrity event; payloads are never read;
// - unknown, pending, or trusted with a revocation time: waits, with a warning per sweep.
// device_revoked entries are judged by their authors' trust as read when the sweep began, so a
// revocation earlier in the sweep cannot cancel one of the revoked device's own.
// Ends with the first failure that is neither (db, drive, crypto, recording a revoked write or
// an audit event); entries applied before it stay applied.
[[nodiscard]] Result<void> apply_pending(Db& db, const DriveSession& session, SyncReport& report);

// The object type each operation is about.
[[nodiscard]] JournalObjectType object_type_of(OperationType operation);

// Appends the next entry of this device's journal: seq = last seq + 1, parent = the chain tip,
// created_at = now, stored with applied_at = now. Fails before anything else with malformed
// "record_local:object_type" when the object type is not the operation's, "record_local:payload"
// when the payload cannot be written. A failure inside the transaction (or savepoint) rolls it
// back, so the next entry takes the same seq.
[[nodiscard]] Result<SignedEntry> record_local(
    Db& db, const DriveSession& session, const DeviceIdentity& identity, OperationType operation,
    JournalObjectType object_type, std::string_view object_id, const nlohmann::json& payload);

// Reads the row the change is about, builds its payload (compact, members in byte order of
// their names, optional members left out) and records it. A failed core read is drive; an
// absent row missing_local_row "node", "version" (also a version of another node), "manifest"
// (a version without a manifest object) or "device".
[[nodiscard]] Result<SignedEntry> journal_local(Db& db, const DriveSession& session,
                                                const DeviceIdentity& identity,
                                                const LocalChange& change);

// node_created, then version_added. When the second fails the first stays recorded.
[[nodiscard]] Result<std::pair<SignedEntry, SignedEntry>> journal_local_import(
    Db& db, const DriveSession& session, const DeviceIdentity& identity, const NodeId& node,
    const VersionId& version);

// Records this device's device_added entry unless the journal of any device already holds one
// for it. No own devices row: local_identity_missing.
[[nodiscard]] Result<void> ensure_self_announced(Db& db, const DriveSession& session,
                                                 const DeviceIdentity& identity);

// The hook a tree change runs in its transaction: journal_local of `kind` (a node kind) for the
// node the call names. A failure rolls back only the entry and is logged as a warning "local
// change was not journalled" with the error's code. Without an identity (null) the hook is
// empty and nothing is journalled. `session` and `identity` must outlive the hook.
[[nodiscard]] core::nodes::AfterChange journal_after(const DriveSession& session,
                                                     const DeviceIdentity* identity,
                                                     LocalChange::Kind kind);

// The same for an import: journal_local_import, each entry in its own savepoint; a failure is
// logged as "import was not journalled".
[[nodiscard]] core::import::AfterImport journal_after_import(const DriveSession& session,
                                                             const DeviceIdentity* identity);

}  // namespace tamblorix::sync::engine
