/*
 * Turns entity structs into ordered JSON objects, one overload of to_json per struct, with
 * camelCase member names in the order in which the members are written. Two helpers do the
 * writing: put, which looks its key up in the object first, and append, which pushes straight onto
 * the object's storage and is used for the two node structs. Both turn identifiers and
 * enumerations into text and leave an empty optional out, so a reader has to treat a missing key,
 * not null, as "no value". The functions share no state and can be called in any order.
 */
#include "tamblorix/app/dto.hpp"

#include "dto_write.hpp"

namespace tamblorix::app::dto {

using detail::append;
using detail::put;

Json to_json(const NodeDto& value) {
  Json j = Json::object();
  // The members are written through the object's underlying storage, which append needs. get_ref
  // throws when the value has another type, so j has to be made with Json::object() first. The
  // reference points into j and must not be used once j has been returned.
  auto& members = j.get_ref<Json::object_t&>();
  // Twelve is the number of append calls below; raise it with them, so that the storage is
  // allocated once. Empty optionals merely leave some of it unused.
  members.reserve(12);
  append(members, "id", value.id);
  append(members, "parentId", value.parent_id);
  append(members, "nodeType", value.node_type);
  append(members, "name", value.name);
  append(members, "sizeBytes", value.size_bytes);
  append(members, "updatedAt", value.updated_at);
  append(members, "createdAt", value.created_at);
  append(members, "favourite", value.favourite);
  append(members, "pinnedOffline", value.pinned_offline);
  append(members, "syncState", value.sync_state);
  append(members, "currentVersionId", value.current_version_id);
  append(members, "mimeHint", value.mime_hint);
  return j;
}

// A shorter form of NodeDto for listings, without parentId, createdAt, currentVersionId and
// mimeHint. append_node in dto_results.cpp writes these same eight members by hand as text, so a
// member added, renamed or moved here has to change there too.
Json to_json(const ListedNodeDto& value) {
  Json j = Json::object();
  auto& members = j.get_ref<Json::object_t&>();
  members.reserve(8);
  append(members, "id", value.id);
  append(members, "nodeType", value.node_type);
  append(members, "name", value.name);
  append(members, "sizeBytes", value.size_bytes);
  append(members, "updatedAt", value.updated_at);
  append(members, "favourite", value.favourite);
  append(members, "pinnedOffline", value.pinned_offline);
  append(members, "syncState", value.sync_state);
  return j;
}

Json to_json(const VersionDto& value) {
  Json j = Json::object();
  // Because put assigns by key, writing a key twice keeps one member with the later value. append
  // would leave two members of the same name.
  put(j, "id", value.id);
  put(j, "versionNumber", value.version_number);
  put(j, "sizeBytes", value.size_bytes);
  put(j, "createdAt", value.created_at);
  put(j, "deviceName", value.device_name);
  put(j, "changeType", value.change_type);
  put(j, "isCurrent", value.is_current);
  put(j, "comment", value.comment);
  return j;
}

Json to_json(const TransferDto& value) {
  Json j = Json::object();
  put(j, "id", value.id);
  put(j, "direction", value.direction);
  put(j, "status", value.status);
  put(j, "priority", value.priority);
  put(j, "bytesTotal", value.bytes_total);
  put(j, "bytesCompleted", value.bytes_completed);
  put(j, "retryCount", value.retry_count);
  put(j, "lastErrorCode", value.last_error_code);
  put(j, "createdAt", value.created_at);
  put(j, "nodeId", value.node_id);
  put(j, "fileName", value.file_name);
  put(j, "part", value.part);
  put(j, "chunkIndex", value.chunk_index);
  put(j, "chunkCount", value.chunk_count);
  return j;
}

Json to_json(const ConflictDto& value) {
  Json j = Json::object();
  put(j, "id", value.id);
  put(j, "nodeId", value.node_id);
  put(j, "nodeName", value.node_name);
  put(j, "conflictType", value.conflict_type);
  put(j, "detectedAt", value.detected_at);
  put(j, "localVersionId", value.local_version_id);
  put(j, "remoteVersionId", value.remote_version_id);
  put(j, "resolvedAt", value.resolved_at);
  put(j, "resolutionType", value.resolution_type);
  return j;
}

Json to_json(const ProviderDto& value) {
  Json j = Json::object();
  put(j, "id", value.id);
  put(j, "providerType", value.provider_type);
  put(j, "displayName", value.display_name);
  put(j, "isEnabled", value.is_enabled);
  put(j, "isPrimary", value.is_primary);
  put(j, "lastHealthStatus", value.last_health_status);
  put(j, "lastHealthCheckAt", value.last_health_check_at);
  put(j, "createOnlyAtomic", value.create_only_atomic);
  put(j, "lastHealthMessage", value.last_health_message);
  return j;
}

Json to_json(const ProviderHealthDto& value) {
  Json j = Json::object();
  put(j, "status", value.status);
  put(j, "message", value.message);
  put(j, "checkedAt", value.checked_at);
  put(j, "createOnlyAtomic", value.create_only_atomic);
  return j;
}

Json to_json(const DeviceDto& value) {
  Json j = Json::object();
  put(j, "id", value.id);
  put(j, "displayName", value.display_name);
  put(j, "platform", value.platform);
  put(j, "trustState", value.trust_state);
  put(j, "isSelf", value.is_self);
  put(j, "approvedAt", value.approved_at);
  put(j, "lastSeenAt", value.last_seen_at);
  put(j, "fingerprint", value.fingerprint);
  return j;
}

Json to_json(const ShareDto& value) {
  Json j = Json::object();
  put(j, "id", value.id);
  put(j, "nodeId", value.node_id);
  put(j, "nodeName", value.node_name);
  put(j, "shareType", value.share_type);
  put(j, "permission", value.permission);
  put(j, "status", value.status);
  put(j, "createdAt", value.created_at);
  put(j, "expiresAt", value.expires_at);
  put(j, "revokedAt", value.revoked_at);
  return j;
}

Json to_json(const AuditEventDto& value) {
  Json j = Json::object();
  put(j, "id", value.id);
  put(j, "eventType", value.event_type);
  // Severity has its text function in contracts::error, while put would look for one in
  // contracts::enums. It is therefore turned into text here, and put receives a plain string.
  put(j, "severity", contracts::error::as_str(value.severity));
  put(j, "summary", value.summary);
  put(j, "createdAt", value.created_at);
  return j;
}

}  // namespace tamblorix::app::dto
