// The rule of each operation: what a remote entry's payload changes in the local catalogue.

#include <spdlog/spdlog.h>

#include "apply_fields.hpp"
#include "store_rows_detail.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/merge_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/object_records.hpp"
#include "tamblorix/sync/apply.hpp"
#include "tamblorix/sync/conflict.hpp"

namespace tamblorix::sync::apply {
namespace {

using base::Bytes;
using contracts::enums::ChangeType;
using contracts::enums::ConflictType;
using contracts::enums::NodeType;
using contracts::enums::OperationType;
using contracts::enums::ResolutionType;
using contracts::ids::ConflictId;
using contracts::ids::DeviceId;
using contracts::ids::ObjectId;
using contracts::ids::ProviderId;
using contracts::ids::VersionId;
using error::SyncError;
using nlohmann::json;
using store_rows::detail::lift;

constexpr std::size_t kPublicKeyBytes = 32;

// Returns the bare std::unexpected, which converts to whichever Result type the calling function
// has.
std::unexpected<SyncError> bad(std::string_view code) {
  return std::unexpected(SyncError::malformed(std::string(code)));
}

// Turns a core result into this module's: the error is wrapped by from_drive, the value moved out.
// Void needs its own branch because there is no value to move.
template <class T>
Result<T> core_call(contracts::error::Result<T>&& result) {
  if (!result) return std::unexpected(SyncError::from_drive(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Reads a text field and maps it to an enumerator. `bad_name` is the code for a text that names no
// enumerator of E; a failure of the field read itself is passed on as it is.
template <class E>
Result<E> enum_field(const json& payload, std::string_view key, std::string_view bad_name) {
  const auto name = TRY(fields::text(payload, key, key));
  const auto value = contracts::enums::from_str<E>(name);
  if (!value) return bad(bad_name);
  return *value;
}

// The node an entry is about, which must exist: an absent one makes the entry wait.
Result<core::db::NodeRow> require_node(Db& db, const NodeId& id) {
  // Two layers: TRY takes away a database failure, and the optional that remains tells whether the
  // node exists.
  auto row = TRY(core_call(core::db::get_node(db, id)));
  if (!row) return std::unexpected(SyncError::missing_local_row("node"));
  return std::move(*row);
}

Result<void> require_parent(Db& db, const NodeId& id) {
  if (!TRY(conflict::node_exists(db, id))) {
    return std::unexpected(SyncError::missing_local_row("parent"));
  }
  return {};
}

// A conflict does not mean that nothing changed: node_created, for example, keeps the inserted
// node and still reports kConflicted when its name collides.
ApplyOutcome outcome_of(bool conflict) {
  return conflict ? ApplyOutcome::kConflicted : ApplyOutcome::kApplied;
}

// What the handlers share during one dispatch. It holds references, so it must not outlive the
// dispatch_payload call that builds it; `now` is one time for all the rows an entry touches.
struct Context {
  Db& db;
  const DriveSession& session;
  const SignedEntry& entry;
  const json& payload;
  std::int64_t now;

  const contracts::ids::DriveId& drive() const { return session.drive_id(); }
};

// A name that another device sends must pass the rules every local name passes (length,
// characters, no outer white space): the window shows names as they are, and a peer must not
// bring in what this device would refuse. `row` carries the node's wrapped key and the new sealed
// name. A name that does not open is left to the listing, which counts it as undecryptable.
Result<void> check_name(const Context& c, const core::db::NodeRow& row, std::string_view code) {
  const auto name = core::nodes::node_name(c.session, row);
  if (name && !core::nodes::validate_name(*name)) return bad(code);
  return {};
}

// Serves creation and copying. For a copy the source id must be present and well formed, but it is
// not looked up, so a copy can be applied on a device that does not have the source node.
Result<ApplyOutcome> node_created(const Context& c, bool copied) {
  const auto node = TRY(fields::id<NodeId>(c.payload, "nodeId", "nodeId", "nodeId"));
  const auto parent =
      TRY(fields::optional_id<NodeId>(c.payload, "parentId", "parentId", "parentId"));
  const auto type = TRY(enum_field<NodeType>(c.payload, "nodeType", "node_created:node_type"));
  auto name = TRY(fields::bytes(c.payload, "nameSealed"));
  auto key = TRY(fields::bytes(c.payload, "nodeKeyWrapped"));
  auto token = TRY(fields::optional_bytes(c.payload, "searchToken"));
  if (copied) {
    TRY(fields::id<NodeId>(c.payload, "sourceNodeId", "sourceNodeId", "sourceNodeId"));
  }
  // Asked before the parent rules: a node that is already here gives kUnchanged even if the entry
  // names no parent or one that is absent. A peer's entry for the shared root therefore passes
  // quietly.
  if (TRY(conflict::node_exists(c.db, node))) return ApplyOutcome::kUnchanged;
  // A drive has one root, made with the drive; a parentless node from a peer would be a second.
  if (!parent) return bad("node_created:no_parent");
  TRY(require_parent(c.db, *parent));
  // The times are those of applying the entry here, as the payload carries none. The node starts
  // as remote only, because the entry brings its name and key but no content.
  core::db::NodeRow row{.id = node,
                        .drive_id = c.drive(),
                        .parent_id = parent,
                        .node_type = type,
                        .name_encrypted = std::move(name),
                        .name_search_token = token,
                        .created_at = c.now,
                        .updated_at = c.now,
                        .sync_state = contracts::enums::SyncState::kRemoteOnly,
                        .metadata_key_wrapped = std::move(key),
                        .revision = 0};
  // Needs the finished row, since opening the name takes the wrapped key beside it, and must come
  // before the insert so that a refused name is not written.
  TRY(check_name(c, row, "node_created:name"));
  TRY(core_call(core::db::insert_node(c.db, row)));
  // Looked for after the insert and with the node's own id passed along; a collision changes the
  // outcome but does not take the node back.
  return outcome_of(TRY(conflict::name_collision(c.db, c.drive(), parent, token, node, c.now)));
}

Result<ApplyOutcome> node_renamed(const Context& c) {
  const auto node = TRY(fields::id<NodeId>(c.payload, "nodeId", "nodeId", "nodeId"));
  const auto name = TRY(fields::bytes(c.payload, "nameSealed"));
  const auto token = TRY(fields::optional_bytes(c.payload, "searchToken"));
  const auto revision = TRY(fields::integer(c.payload, "revision"));
  const auto row = TRY(require_node(c.db, node));
  // A copy with the new sealed name but the stored wrapped key, because a rename brings no key and
  // check_name needs both. The check precedes the decision, so a name that breaks the rules is
  // refused even if the rename would have lost.
  core::db::NodeRow renamed = row;
  renamed.name_encrypted = name;
  TRY(check_name(c, renamed, "node_renamed:name"));
  const auto decision = TRY(conflict::metadata_decision(
      c.db, c.drive(), row, OperationType::kNodeRenamed, revision, c.entry.entry_hash,
      c.entry.device_id, ConflictType::kRenameDivergence, c.now));
  // Applying and conflicting are separate answers. Without a searchToken none is passed on, rather
  // than the old token in `row`, which belongs to the previous name.
  if (decision.apply) {
    if (token) {
      TRY(core_call(core::db::update_node_name(c.db, node, name, *token, c.now)));
    } else {
      TRY(core_call(core::db::update_node_name(c.db, node, name, std::nullopt, c.now)));
    }
  }
  return outcome_of(decision.conflict);
}

Result<ApplyOutcome> node_moved(const Context& c) {
  const auto node = TRY(fields::id<NodeId>(c.payload, "nodeId", "nodeId", "nodeId"));
  const auto new_parent =
      TRY(fields::optional_id<NodeId>(c.payload, "newParentId", "newParentId", "newParentId"));
  const auto revision = TRY(fields::integer(c.payload, "revision"));
  const auto row = TRY(require_node(c.db, node));
  // The root stays where it is; moving it would leave the drive without one.
  if (!row.parent_id) return bad("node_moved:root");
  const auto decision = TRY(conflict::metadata_decision(
      c.db, c.drive(), row, OperationType::kNodeMoved, revision, c.entry.entry_hash,
      c.entry.device_id, ConflictType::kMoveDivergence, c.now));
  // The target is examined only for a move that takes effect. A move that loses is finished here,
  // so an absent target parent does not make its entry wait.
  if (decision.apply) {
    if (!new_parent) return bad("node_moved:root_target");
    TRY(require_parent(c.db, *new_parent));
    // Must follow require_parent: ancestor_check takes a missing row for the end of the chain and
    // would report no cycle for an unknown parent. Moving A under its own child B compares B, then
    // A, and is refused.
    if (TRY(ancestor_check(c.db, node, *new_parent))) return bad("node_moved:cycle");
    TRY(core_call(core::db::update_node_parent(c.db, node, *new_parent, c.now)));
  }
  return outcome_of(decision.conflict);
}

// Adds a version and, if the decision says so, makes it the current one. The version id is its
// identity; the number is only a wish, which may be replaced below.
Result<ApplyOutcome> version_added(const Context& c) {
  const auto node = TRY(fields::id<NodeId>(c.payload, "nodeId", "nodeId", "nodeId"));
  const auto version =
      TRY(fields::id<VersionId>(c.payload, "versionId", "versionId", "version:version_id"));
  auto number = TRY(fields::integer(c.payload, "versionNumber"));
  const auto size = TRY(fields::integer(c.payload, "sizeBytes"));
  const auto manifest = TRY(fields::id<ObjectId>(c.payload, "manifestObjectId", "manifestObjectId",
                                                 "version:manifest_object_id"));
  auto content_key = TRY(fields::bytes(c.payload, "contentKeyWrapped"));
  const auto change = TRY(enum_field<ChangeType>(c.payload, "changeType", "version:change_type"));
  const auto parent_version = TRY(fields::optional_id<VersionId>(
      c.payload, "parentVersionId", "parentVersionId", "version:parent_version_id"));
  // Version numbers begin at 1, while a size of 0 is valid: an empty file is a version like any
  // other.
  if (number < 1 || size < 0) return bad("version:range");

  // A version already stored ends the work before the node is looked up, so a repeated entry does
  // not wait for its node.
  if (TRY(core_call(core::db::get_file_version(c.db, version)))) return ApplyOutcome::kUnchanged;
  const auto row = TRY(require_node(c.db, node));
  // Receives the parent version as the author named it, even when that version is not stored here;
  // the narrower recorded_parent is for the row alone.
  const auto decision =
      TRY(conflict::version_decision(c.db, c.drive(), row, parent_version, version, c.now));
  // Two devices working apart can both add a version 3. The one applied second gets the next free
  // number instead, so a version's number here may differ from the one in its entry.
  if (TRY(lift(core::db::version_number_taken(c.db, node, number))))
    number = TRY(core_call(core::db::next_version_number(c.db, node)));
  // A parent that is not stored here is left out of the row, so the new version does not refer to
  // one this catalogue lacks.
  std::optional<VersionId> recorded_parent;
  if (parent_version && TRY(core_call(core::db::get_file_version(c.db, *parent_version)))) {
    recorded_parent = parent_version;
  }
  // The old flags go before the row below arrives with is_current set, so that the node does not
  // have two current versions at once.
  if (decision.make_current) TRY(core_call(core::db::clear_current_version_flags(c.db, node)));
  std::optional<DeviceId> author;
  if (auto parsed = DeviceId::parse(c.entry.device_id)) author = *parsed;
  // The hash and the comment stay empty because the payload has no such fields; check_keys lists
  // the ones it may carry.
  const core::db::VersionRow version_row{.id = version,
                                         .node_id = node,
                                         .version_number = number,
                                         .size_bytes = size,
                                         .content_hash = {},
                                         .manifest_object_id = manifest,
                                         .content_key_wrapped = std::move(content_key),
                                         .created_at = c.now,
                                         .device_id = author,
                                         .parent_version_id = recorded_parent,
                                         .change_type = change,
                                         .comment_encrypted = std::nullopt,
                                         .is_current = decision.make_current,
                                         .deleted_at = std::nullopt};
  TRY(core_call(core::db::insert_file_version(c.db, version_row)));
  // Follows the insert, so the node points to a version that exists. The state becomes remote
  // only, as the new current content has not been fetched yet.
  if (decision.make_current) {
    TRY(core_call(core::db::set_node_current_version(c.db, node, version, c.now)));
    TRY(core_call(
        core::db::set_node_sync_state(c.db, node, contracts::enums::SyncState::kRemoteOnly)));
  }
  // Gives the manifest an object row when there is none, so that it can be found on the provider.
  // Size 0 and the absent hash mean "not known": the entry tells neither. The object is recorded
  // as missing here and uploaded there.
  if (!TRY(core_call(core::db::get_object(c.db, manifest)))) {
    const core::db::ObjectRow object{.id = manifest,
                                     .drive_id = c.drive(),
                                     .object_type = contracts::enums::ObjectType::kManifest,
                                     .object_identifier = manifest.to_simple(),
                                     .encrypted_size = 0,
                                     .ciphertext_hash = std::nullopt,
                                     .reference_count = 1,
                                     .local_state = contracts::enums::LocalState::kMissing,
                                     .remote_state = contracts::enums::RemoteState::kUploaded,
                                     .created_at = c.now};
    TRY(core_call(core::db::insert_object(c.db, object)));
  }
  return outcome_of(decision.conflict);
}

// Handles trashing, restoring and deleting, told apart by the entry's operation. The revision must
// read as an integer, but its value takes no part in the result.
Result<ApplyOutcome> trash_change(const Context& c) {
  const auto node = TRY(fields::id<NodeId>(c.payload, "nodeId", "nodeId", "nodeId"));
  TRY(fields::integer(c.payload, "revision"));
  const auto row = TRY(require_node(c.db, node));
  const auto operation = c.entry.operation;
  // A trashed root would block every top-level change, a deleted one leave the drive without
  // a root; this device's own tree operations refuse both too.
  if (!row.parent_id && operation != OperationType::kNodeRestored) return bad("trash:root");
  // Restoring returns before the deletion decision and so cannot give a conflict. The empty first
  // time clears the trash mark; trashing below passes `now` in its place.
  if (operation == OperationType::kNodeRestored) {
    TRY(core_call(core::db::set_node_trashed(c.db, node, std::nullopt, c.now)));
    return ApplyOutcome::kApplied;
  }
  // On a conflict the node is neither trashed nor deleted. The outcome is still a success, so the
  // entry is marked applied and does not come back.
  if (TRY(conflict::deletion_decision(c.db, c.drive(), row, c.now))) {
    return ApplyOutcome::kConflicted;
  }
  if (operation == OperationType::kNodeTrashed) {
    TRY(core_call(core::db::set_node_trashed(c.db, node, c.now, c.now)));
  } else {
    TRY(core_call(core::db::set_node_deleted(c.db, node, c.now)));
  }
  return ApplyOutcome::kApplied;
}

// Checks the two ids and changes nothing in the catalogue. The node need not exist here, and
// kApplied keeps the entry from waiting.
Result<ApplyOutcome> share_change(const Context& c) {
  TRY(fields::text(c.payload, "shareId", "shareId"));
  TRY(fields::id<NodeId>(c.payload, "nodeId", "nodeId", "nodeId"));
  spdlog::debug("journal: {} recorded", contracts::enums::as_str(c.entry.operation));
  return ApplyOutcome::kApplied;
}

Result<ApplyOutcome> device_added(const Context& c) {
  const auto device =
      TRY(fields::id<DeviceId>(c.payload, "deviceId", "deviceId", "device_added:device_id"));
  const auto signing = TRY(fields::bytes(c.payload, "signingPub"));
  const auto exchange = TRY(fields::bytes(c.payload, "exchangePub"));
  const auto name = TRY(fields::optional_bytes(c.payload, "nameSealed"));
  // Both lengths are checked before any device row is read or written.
  if (signing.size() != kPublicKeyBytes || exchange.size() != kPublicKeyBytes) {
    return bad("device_added:key_length");
  }
  // Needed for the outcome alone: upsert_remote_device looks for the revocation itself and inserts
  // a revoked device as revoked, in spite of the trusted flag.
  const bool revoked = TRY(store_rows::is_device_revoked(c.db, c.drive(), device));
  // A device announced by a trusted device is trusted, as one admitted by pairing here is.
  TRY(store_rows::upsert_remote_device(c.db, c.drive(), device, signing, exchange, name,
                                       /*trusted=*/true, c.now));
  if (!revoked) return ApplyOutcome::kApplied;
  // A conflict belongs to a node, and a device has none, so the announcement of a revoked device
  // is recorded against the drive's root.
  const auto root = TRY(core_call(core::db::root_node_id(c.db, c.drive())));
  TRY(conflict::record_revoked_write(c.db, c.drive(), root, c.now));
  return ApplyOutcome::kConflicted;
}

Result<ApplyOutcome> device_revoked(const Context& c) {
  const auto device =
      TRY(fields::id<DeviceId>(c.payload, "deviceId", "deviceId", "device_revoked:device_id"));
  // Written even when the device has no row yet. Entries of different authors can be applied in
  // either order, so a revocation may come before the device_added entry it concerns; that entry
  // then finds this row and the device starts out revoked.
  TRY(store_rows::record_device_revocation(c.db, c.drive(), device, c.now));
  if (TRY(store_rows::device_by_id(c.db, device))) {
    TRY(store_rows::set_device_trust(c.db, device, contracts::enums::TrustState::kRevoked, c.now));
  }
  return ApplyOutcome::kApplied;
}

// Checks the form of the entry and changes no key and no row. The elements of the list are not
// examined.
Result<ApplyOutcome> key_rotated(const Context& c) {
  TRY(fields::text(c.payload, "scope", "scope"));
  // Unlike other optional fields, a null list is refused: absent is the only "no ids".
  const auto ids = c.payload.find("ids");
  if (ids != c.payload.end() && !ids->is_array()) return bad("key_rotated:ids");
  return ApplyOutcome::kApplied;
}

Result<ApplyOutcome> provider_changed(const Context& c) {
  const auto provider =
      TRY(fields::id<ProviderId>(c.payload, "providerId", "providerId", "provider:provider_id"));
  const auto row = TRY(core_call(core::db::get_provider(c.db, provider)));
  // A provider that is unknown here, or that belongs to another drive, leaves the default as it
  // is. The entry still counts as applied, so it does not wait for a provider this device may not
  // have.
  if (row && row->drive_id == c.drive()) {
    TRY(lift(core::db::set_drive_default_provider(c.db, c.drive(), provider, c.now)));
  }
  return ApplyOutcome::kApplied;
}

Result<ApplyOutcome> conflict_resolved(const Context& c) {
  const auto conflict = TRY(fields::id<ConflictId>(c.payload, "conflictId", "conflictId",
                                                   "conflict_resolved:conflict_id"));
  const auto resolution = TRY(
      enum_field<ResolutionType>(c.payload, "resolutionType", "conflict_resolved:resolution_type"));
  // Conflict ids are made afresh on the device that records the conflict, so a peer's id may be
  // unknown here. resolve_conflict then changes nothing and succeeds, as it does for a conflict
  // already resolved.
  TRY(store_rows::resolve_conflict(c.db, conflict, resolution, c.now));
  return ApplyOutcome::kApplied;
}

// Gives the field names of each operation: first those required, then those optional. A field a
// handler starts to read must be added here as well. The using declaration is needed because the
// plain name would otherwise find this function instead of the one in fields.
Result<void> check_keys(const json& payload, OperationType operation) {
  using fields::check_keys;
  switch (operation) {
    // parentId is optional although node_created refuses a new node without it: the entry of a
    // root has none and must get as far as the test for an existing node.
    case OperationType::kNodeCreated:
      return check_keys(payload, {"nodeId", "nodeType", "nameSealed", "nodeKeyWrapped"},
                        {"parentId", "searchToken"}, "node_created:fields");
    case OperationType::kNodeCopied:
      return check_keys(payload,
                        {"sourceNodeId", "nodeId", "nodeType", "nameSealed", "nodeKeyWrapped"},
                        {"parentId", "searchToken"}, "node_created:fields");
    case OperationType::kNodeRenamed:
      return check_keys(payload, {"nodeId", "nameSealed", "revision"}, {"searchToken"},
                        "node_renamed:fields");
    // newParentId may be missing here; node_moved refuses its absence with a code of its own, and
    // only if the move would take effect.
    case OperationType::kNodeMoved:
      return check_keys(payload, {"nodeId", "revision"}, {"newParentId"}, "node_moved:fields");
    case OperationType::kVersionAdded:
      return check_keys(payload,
                        {"nodeId", "versionId", "versionNumber", "sizeBytes", "manifestObjectId",
                         "contentKeyWrapped", "changeType"},
                        {"parentVersionId"}, "version:fields");
    case OperationType::kNodeTrashed:
    case OperationType::kNodeRestored:
    case OperationType::kNodeDeleted:
      return check_keys(payload, {"nodeId", "revision"}, {}, "trash:fields");
    case OperationType::kFolderShared:
    case OperationType::kShareRevoked:
      return check_keys(payload, {"shareId", "nodeId"}, {}, "share:fields");
    case OperationType::kDeviceAdded:
      return check_keys(payload, {"deviceId", "signingPub", "exchangePub"}, {"nameSealed"},
                        "device_added:fields");
    case OperationType::kDeviceRevoked:
      return check_keys(payload, {"deviceId"}, {}, "device_revoked:fields");
    case OperationType::kKeyRotated:
      return check_keys(payload, {"scope"}, {"ids"}, "key_rotated:fields");
    case OperationType::kProviderChanged:
      return check_keys(payload, {"providerId"}, {}, "provider:fields");
    case OperationType::kConflictResolved:
      return check_keys(payload, {"conflictId", "resolutionType"}, {}, "conflict_resolved:fields");
  }
  // Reached by a value that matches no enumerator. With no default label, a compiler can warn when
  // a new operation lacks its case.
  return bad("entry:operation");
}

}  // namespace

// Runs inside the caller's transaction and opens none. A handler can fail after it has written
// rows, so the caller must not commit when this returns an error.
Result<ApplyOutcome> dispatch_payload(Db& db, const DriveSession& session, const SignedEntry& entry,
                                      const json& payload, std::int64_t now) {
  // Comes before the handlers, so an entry with a wrong set of fields is refused before any row is
  // read.
  TRY(check_keys(payload, entry.operation));
  const Context c{db, session, entry, payload, now};
  switch (entry.operation) {
    case OperationType::kNodeCreated:
      return node_created(c, /*copied=*/false);
    case OperationType::kNodeCopied:
      return node_created(c, /*copied=*/true);
    case OperationType::kNodeRenamed:
      return node_renamed(c);
    case OperationType::kNodeMoved:
      return node_moved(c);
    case OperationType::kVersionAdded:
      return version_added(c);
    // The three share one handler, which reads the operation again from the entry in the context.
    case OperationType::kNodeTrashed:
    case OperationType::kNodeRestored:
    case OperationType::kNodeDeleted:
      return trash_change(c);
    case OperationType::kFolderShared:
    case OperationType::kShareRevoked:
      return share_change(c);
    case OperationType::kDeviceAdded:
      return device_added(c);
    case OperationType::kDeviceRevoked:
      return device_revoked(c);
    case OperationType::kKeyRotated:
      return key_rotated(c);
    case OperationType::kProviderChanged:
      return provider_changed(c);
    case OperationType::kConflictResolved:
      return conflict_resolved(c);
  }
  return bad("entry:operation");
}

}  // namespace tamblorix::sync::apply
