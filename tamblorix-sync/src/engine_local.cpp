// Recording this device's own changes as journal entries.

#include <spdlog/spdlog.h>

#include <optional>

#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "write_scope.hpp"

namespace tamblorix::sync::engine {
namespace {

using error::SyncError;
using Kind = LocalChange::Kind;
using nlohmann::json;
using store_rows::encode_blob;

// Pairs a journal operation with the type of object it concerns. record_local takes both values
// and refuses a pair that object_type_of does not confirm.
struct Operation {
  OperationType operation;
  JournalObjectType object_type;
};

// Translates a local change kind into the operation and object type to be journalled. The pairs
// must agree with object_type_of below: kVersionAdded gives kVersion in both tables, for instance.
// A kind added here with a different object type would make record_local return a malformed error
// and store nothing.
Operation operation_of(Kind kind) {
  switch (kind) {
    case Kind::kNodeCreated:
      return {OperationType::kNodeCreated, JournalObjectType::kNode};
    case Kind::kNodeRenamed:
      return {OperationType::kNodeRenamed, JournalObjectType::kNode};
    case Kind::kNodeMoved:
      return {OperationType::kNodeMoved, JournalObjectType::kNode};
    case Kind::kNodeTrashed:
      return {OperationType::kNodeTrashed, JournalObjectType::kNode};
    case Kind::kNodeRestored:
      return {OperationType::kNodeRestored, JournalObjectType::kNode};
    case Kind::kNodeDeleted:
      return {OperationType::kNodeDeleted, JournalObjectType::kNode};
    case Kind::kVersionAdded:
      return {OperationType::kVersionAdded, JournalObjectType::kVersion};
    case Kind::kDeviceAdded:
      return {OperationType::kDeviceAdded, JournalObjectType::kDevice};
    case Kind::kDeviceRevoked:
      return {OperationType::kDeviceRevoked, JournalObjectType::kDevice};
  }
  // Reached by a kind without a case above; it gives the function a defined return value on that
  // path.
  return {OperationType::kNodeCreated, JournalObjectType::kNode};
}

// Loads the node row a payload is built from. The result of get_node has two layers: a failed read
// becomes a drive error, while a successful read that found no row becomes
// missing_local_row("node"). A node change therefore has to be journalled while its row can still
// be read, and that includes a deletion.
Result<core::db::NodeRow> read_node(Db& db, const NodeId& id) {
  auto row = core::db::get_node(db, id);
  if (!row) return std::unexpected(SyncError::from_drive(row.error()));
  if (!*row) return std::unexpected(SyncError::missing_local_row("node"));
  return std::move(**row);
}

// Builds the payload of a node entry from the row as it stands now, so the change itself must
// already be in the database. Name and key come from the row's encrypted and wrapped columns and
// are only text-encoded here, never opened.
json node_payload(Kind kind, const core::db::NodeRow& row) {
  json payload = json::object();
  payload["nodeId"] = row.id.to_string();
  // The search token is optional: a row without one leaves the member out instead of writing null.
  const auto put_token = [&] {
    if (row.name_search_token) payload["searchToken"] = encode_blob(*row.name_search_token);
  };
  switch (kind) {
    case Kind::kNodeCreated:
      payload["nodeType"] = std::string(contracts::enums::as_str(row.node_type));
      payload["nameSealed"] = encode_blob(row.name_encrypted);
      payload["nodeKeyWrapped"] = encode_blob(row.metadata_key_wrapped);
      // A node without a parent has no parentId member at all, unlike a move, which spells the
      // missing parent out.
      if (row.parent_id) payload["parentId"] = row.parent_id->to_string();
      put_token();
      break;
    case Kind::kNodeRenamed:
      payload["nameSealed"] = encode_blob(row.name_encrypted);
      payload["revision"] = row.revision;
      put_token();
      break;
    case Kind::kNodeMoved:
      // The member is present for each move, with null standing for no parent, so a move to the
      // top differs from a payload that lacks the field. Both arms are wrapped in json because the
      // conditional operator needs a common type.
      payload["newParentId"] = row.parent_id ? json(row.parent_id->to_string()) : json(nullptr);
      payload["revision"] = row.revision;
      break;
    // From journal_local this serves trashing, restoring and deleting. The operation itself tells
    // what happened, so the node id and revision are enough.
    default:
      payload["revision"] = row.revision;
      break;
  }
  return payload;
}

// Builds the payload for an added file version. It fails if the version, or the manifest the
// payload must point to, is not recorded locally.
Result<json> version_payload(Db& db, const NodeId& node, const VersionId& version) {
  auto read = core::db::get_file_version(db, version);
  if (!read) return std::unexpected(SyncError::from_drive(read.error()));
  // A version that belongs to another node is treated like an absent one, so an entry can't tie a
  // version to the wrong node. The emptiness test has to come first because the second test
  // dereferences the row.
  if (!*read || (*read)->node_id != node) {
    return std::unexpected(SyncError::missing_local_row("version"));
  }
  const auto& row = **read;
  if (!row.manifest_object_id) return std::unexpected(SyncError::missing_local_row("manifest"));
  json payload = json::object();
  payload["nodeId"] = node.to_string();
  payload["versionId"] = row.id.to_string();
  payload["versionNumber"] = row.version_number;
  payload["sizeBytes"] = row.size_bytes;
  payload["manifestObjectId"] = row.manifest_object_id->to_string();
  payload["contentKeyWrapped"] = encode_blob(row.content_key_wrapped);
  payload["changeType"] = std::string(contracts::enums::as_str(row.change_type));
  // Left out when the version has no parent version.
  if (row.parent_version_id) payload["parentVersionId"] = row.parent_version_id->to_string();
  return payload;
}

// Describes a device by its id, its two public keys and, if there is one, its name, which stays in
// its encrypted form. Shared by journal_local and ensure_self_announced, so both announce a device
// with the same fields.
json device_payload(const store_rows::DeviceRow& row) {
  json payload = json::object();
  payload["deviceId"] = row.id.to_string();
  payload["signingPub"] = encode_blob(row.public_signing_key);
  payload["exchangePub"] = encode_blob(row.public_exchange_key);
  if (row.display_name_encrypted) payload["nameSealed"] = encode_blob(*row.display_name_encrypted);
  return payload;
}

// nlohmann's objects keep their members in a std::map, so the text lists them in ascending byte
// order of their names; dump() without an indent writes no white space.
Result<std::string> payload_text(const json& payload) {
  // dump() throws when a string is not valid UTF-8. Catching it here keeps the exception from
  // passing through callers that report failure through Result.
  try {
    return payload.dump();
  } catch (const json::exception&) {
    return std::unexpected(SyncError::malformed("record_local:payload"));
  }
}

}  // namespace

// Gives the object type that belongs to an operation. The node operations have no case of their
// own and fall to the default, so a new operation on another type needs a case here. Without one,
// record_local would accept it only as kNode.
JournalObjectType object_type_of(OperationType operation) {
  switch (operation) {
    case OperationType::kVersionAdded:
      return JournalObjectType::kVersion;
    case OperationType::kFolderShared:
    case OperationType::kShareRevoked:
      return JournalObjectType::kShare;
    case OperationType::kDeviceAdded:
    case OperationType::kDeviceRevoked:
      return JournalObjectType::kDevice;
    case OperationType::kKeyRotated:
      return JournalObjectType::kKey;
    case OperationType::kProviderChanged:
      return JournalObjectType::kProvider;
    case OperationType::kConflictResolved:
      return JournalObjectType::kConflict;
    default:
      return JournalObjectType::kNode;
  }
}

// Writes one signed entry at the end of this device's chain and returns it. Checks, key lookup and
// payload text come before the write scope, so a failure there leaves the database untouched.
Result<SignedEntry> record_local(Db& db, const DriveSession& session,
                                 const DeviceIdentity& identity, OperationType operation,
                                 JournalObjectType object_type, std::string_view object_id,
                                 const json& payload) {
  // For example, kKeyRotated passed with kNode is refused, because object_type_of answers kKey.
  if (object_type_of(operation) != object_type) {
    return std::unexpected(SyncError::malformed("record_local:object_type"));
  }
  const std::string drive_id = session.binding();
  const std::string device_id = identity.device_id().to_string();
  auto key = session.keyring().domain(crypto::hierarchy::kSyncJournal);
  if (!key) return std::unexpected(SyncError::from_crypto(key.error()));
  const std::string text = TRY(payload_text(payload));
  const std::int64_t now = core::now_unix();

  // The last sequence number and the chain tip are read inside the same scope that stores the new
  // entry. Reading them earlier would let another write come between, and two entries could then
  // claim one number and one parent.
  auto scope = TRY(WriteScope::begin(db, "journal_entry"));
  // Numbers rise by one: after a last entry with seq 7 the new one gets 8.
  const std::uint64_t seq = TRY(store_rows::last_seq(db, session.drive_id(), device_id)) + 1;
  const journal::Hash parent = TRY(store_rows::chain_tip(db, session.drive_id(), device_id));
  // A clock before 1970 gives a negative time, which is recorded as 0. Cast directly, -1 would
  // become 18446744073709551615.
  const journal::EntryFields fields{.drive_id = drive_id,
                                    .device_id = device_id,
                                    .seq = seq,
                                    .operation = operation,
                                    .object_type = object_type,
                                    .object_id = object_id,
                                    .created_at = now < 0 ? 0 : static_cast<std::uint64_t>(now),
                                    .parent_hash = parent};
  // Sealing binds the payload to drive, device and seq, so the number must be settled before this
  // call. The byte view borrows from text, which has to stay alive until the call returns.
  auto entry = TRY(journal::build_entry(
      identity.signing_key(), key->get().span(), fields,
      base::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  TRY(store_rows::insert_entry(db, session.drive_id(), entry, now));
  // Reached only after the insert succeeded; the entry is handed out once the commit has succeeded
  // too.
  TRY(scope.commit());
  return entry;
}

// Turns a local change into an entry: picks the operation, builds the payload that suits the kind
// from local rows, and passes both to record_local. The object id is the version, device or node
// the change concerns.
Result<SignedEntry> journal_local(Db& db, const DriveSession& session,
                                  const DeviceIdentity& identity, const LocalChange& change) {
  const auto [operation, object_type] = operation_of(change.kind);
  switch (change.kind) {
    case Kind::kVersionAdded: {
      const json payload = TRY(version_payload(db, change.node, change.version));
      return record_local(db, session, identity, operation, object_type, change.version.to_string(),
                          payload);
    }
    case Kind::kDeviceAdded: {
      const auto row = TRY(store_rows::device_by_id(db, change.device));
      if (!row) return std::unexpected(SyncError::missing_local_row("device"));
      return record_local(db, session, identity, operation, object_type, change.device.to_string(),
                          device_payload(*row));
    }
    case Kind::kDeviceRevoked: {
      // nlohmann reads a list of pairs that start with a string as an object, so this is
      // {"deviceId":"…"}. No device row is read, so the id alone is enough to record a revocation.
      const json payload = {{"deviceId", change.device.to_string()}};
      return record_local(db, session, identity, operation, object_type, change.device.to_string(),
                          payload);
    }
    default: {
      const auto row = TRY(read_node(db, change.node));
      return record_local(db, session, identity, operation, object_type, change.node.to_string(),
                          node_payload(change.kind, row));
    }
  }
}

// Journals an imported file as two entries. The node comes first so that its entry has the lower
// sequence number and a reader in order knows the node before its version. The first error ends
// the call.
Result<std::pair<SignedEntry, SignedEntry>> journal_local_import(Db& db,
                                                                 const DriveSession& session,
                                                                 const DeviceIdentity& identity,
                                                                 const NodeId& node,
                                                                 const VersionId& version) {
  auto created =
      TRY(journal_local(db, session, identity, LocalChange::of_node(Kind::kNodeCreated, node)));
  auto added = TRY(journal_local(db, session, identity, LocalChange::version_added(node, version)));
  return std::pair{std::move(created), std::move(added)};
}

// Makes sure the journal holds a kDeviceAdded entry for this device. Once one is stored, further
// calls return without writing, so it can be called repeatedly.
Result<void> ensure_self_announced(Db& db, const DriveSession& session,
                                   const DeviceIdentity& identity) {
  const std::string device_id = identity.device_id().to_string();
  if (TRY(store_rows::entry_exists_for_object(db, session.drive_id(),
                                              contracts::enums::as_str(OperationType::kDeviceAdded),
                                              device_id))) {
    return {};
  }
  const auto self = TRY(store_rows::self_device(db, session.drive_id()));
  if (!self) return std::unexpected(SyncError::local_identity_missing());
  TRY(record_local(db, session, identity, OperationType::kDeviceAdded, JournalObjectType::kDevice,
                   device_id, device_payload(*self)));
  return {};
}

// Makes a callback that journals a node change of the given kind. It keeps a reference to the
// session and the bare identity pointer, so both must outlive it. Without an identity the result
// is an empty callback.
core::nodes::AfterChange journal_after(const DriveSession& session, const DeviceIdentity* identity,
                                       LocalChange::Kind kind) {
  if (identity == nullptr) return {};
  return [&session, identity, kind](Db& db, const NodeId& node) {
    auto entry = journal_local(db, session, *identity, LocalChange::of_node(kind, node));
    // The callback has no way to return an error, so a failure is logged by its code and the local
    // change itself stands.
    if (!entry) spdlog::warn("local change was not journalled code={}", entry.error().code());
  };
}

// The same arrangement for imports, with the same lifetime rule for session and identity.
core::import::AfterImport journal_after_import(const DriveSession& session,
                                               const DeviceIdentity* identity) {
  if (identity == nullptr) return {};
  return [&session, identity](Db& db, const NodeId& node, const VersionId& version) {
    auto entries = journal_local_import(db, session, *identity, node, version);
    if (!entries) spdlog::warn("import was not journalled code={}", entries.error().code());
  };
}

}  // namespace tamblorix::sync::engine
