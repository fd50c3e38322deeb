#pragma once

// The data objects that describe one thing of the drive (a node, a version, a transfer, a
// conflict, a provider and its health, a device, a share, an audit entry), as the commands send
// them to the user interface.
//
// Wire rules: one JSON object per value, camelCase members in the order of the struct; an empty
// optional member is left out, never written as null; identifiers as lowercase hyphenated text;
// times as unix seconds; enumerations as their snake_case texts.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/audit_records.hpp"

namespace tamblorix::app::dto {

using contracts::enums::ChangeType;
using contracts::enums::ConflictType;
using contracts::enums::NodeType;
using contracts::enums::ProviderType;
using contracts::enums::ResolutionType;
using contracts::enums::SharePermission;
using contracts::enums::ShareStatus;
using contracts::enums::ShareType;
using contracts::enums::SyncState;
using contracts::enums::TransferDirection;
using contracts::enums::TransferStatus;
using contracts::enums::TrustState;
using contracts::error::Severity;
using Json = nlohmann::ordered_json;

// The result of a provider health check; the providers' health record stores its text.
enum class HealthStatus : std::uint8_t { kHealthy, kUnreachable, kAuthFailed, kQuotaExceeded };

struct NodeDto {
  contracts::ids::NodeId id{};
  std::optional<contracts::ids::NodeId> parent_id{};  // absent for the root folder
  NodeType node_type = NodeType::kFile;
  std::string name{};
  std::optional<std::int64_t> size_bytes{};  // of the current version
  std::int64_t updated_at = 0;
  std::int64_t created_at = 0;
  bool favourite = false;
  bool pinned_offline = false;
  SyncState sync_state = SyncState::kLocalOnly;
  std::optional<contracts::ids::VersionId> current_version_id{};
  std::optional<std::string> mime_hint{};

  friend bool operator==(const NodeDto&, const NodeDto&) = default;
};

// A child in a folder listing: the fields of NodeDto that the folder's rows show. Its parent is
// the folder listed; its creation time, current version and MIME hint are left out, since a
// folder of thousands of children would carry them all for nothing (a node's own answers, such
// as nodes_path and nodes_rename, still give the whole NodeDto).
struct ListedNodeDto {
  contracts::ids::NodeId id{};
  NodeType node_type = NodeType::kFile;
  std::string name{};
  std::optional<std::int64_t> size_bytes{};  // of the current version
  std::int64_t updated_at = 0;
  bool favourite = false;
  bool pinned_offline = false;
  SyncState sync_state = SyncState::kLocalOnly;

  friend bool operator==(const ListedNodeDto&, const ListedNodeDto&) = default;
};

struct VersionDto {
  contracts::ids::VersionId id{};
  std::int64_t version_number = 1;
  std::int64_t size_bytes = 0;
  std::int64_t created_at = 0;
  std::optional<std::string> device_name{};
  ChangeType change_type = ChangeType::kCreated;
  bool is_current = false;
  std::optional<std::string> comment{};
};

// Also the payload of "transfer://progress".
struct TransferDto {
  contracts::ids::TransferId id{};
  TransferDirection direction = TransferDirection::kUpload;
  TransferStatus status = TransferStatus::kQueued;
  std::int64_t priority = 0;  // may be negative
  std::int64_t bytes_total = 0;
  std::int64_t bytes_completed = 0;
  std::int64_t retry_count = 0;
  std::optional<std::string> last_error_code{};
  std::int64_t created_at = 0;
  // The file the object belongs to, and which part of it the object is: a chunk (with its index
  // from 0 and the version's chunk count) or the manifest. Left out where they cannot be told.
  std::optional<contracts::ids::NodeId> node_id{};
  std::optional<std::string> file_name{};
  std::optional<contracts::enums::ObjectType> part{};
  std::optional<std::int64_t> chunk_index{};
  std::optional<std::int64_t> chunk_count{};
};

struct ConflictDto {
  contracts::ids::ConflictId id{};
  contracts::ids::NodeId node_id{};
  std::string node_name{};
  ConflictType conflict_type = ConflictType::kConcurrentEdit;
  std::int64_t detected_at = 0;
  std::optional<contracts::ids::VersionId> local_version_id{};
  std::optional<contracts::ids::VersionId> remote_version_id{};
  std::optional<std::int64_t> resolved_at{};
  std::optional<ResolutionType> resolution_type{};
};

struct ProviderDto {
  contracts::ids::ProviderId id{};
  ProviderType provider_type = ProviderType::kLocalFolder;
  std::string display_name{};
  bool is_enabled = false;
  bool is_primary = false;
  std::optional<HealthStatus> last_health_status{};
  std::optional<std::int64_t> last_health_check_at{};
  // Whether the last health check that could tell found the provider's create-only writes
  // atomic; absent when none could.
  std::optional<bool> create_only_atomic{};
  std::optional<std::string> last_health_message{};  // why, in the provider's words
};

struct ProviderHealthDto {
  HealthStatus status = HealthStatus::kHealthy;
  std::optional<std::string> message{};
  std::int64_t checked_at = 0;
  std::optional<bool> create_only_atomic{};  // absent when the probe could not tell
};

struct DeviceDto {
  contracts::ids::DeviceId id{};
  std::string display_name{};
  std::string platform{};
  TrustState trust_state = TrustState::kPending;
  bool is_self = false;
  std::optional<std::int64_t> approved_at{};
  std::optional<std::int64_t> last_seen_at{};
  std::string fingerprint{};
};

struct ShareDto {
  contracts::ids::ShareId id{};
  contracts::ids::NodeId node_id{};
  std::string node_name{};
  ShareType share_type = ShareType::kDirectRecipient;
  SharePermission permission = SharePermission::kViewOnly;
  ShareStatus status = ShareStatus::kPending;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at{};
  std::optional<std::int64_t> revoked_at{};
};

struct AuditEventDto {
  core::db::AuditEventId id{};
  std::string event_type{};  // as the audit log stores it
  Severity severity = Severity::kInfo;
  std::string summary{};
  std::int64_t created_at = 0;
};

[[nodiscard]] Json to_json(const NodeDto& value);
[[nodiscard]] Json to_json(const ListedNodeDto& value);
[[nodiscard]] Json to_json(const VersionDto& value);
[[nodiscard]] Json to_json(const TransferDto& value);
[[nodiscard]] Json to_json(const ConflictDto& value);
[[nodiscard]] Json to_json(const ProviderDto& value);
[[nodiscard]] Json to_json(const ProviderHealthDto& value);
[[nodiscard]] Json to_json(const DeviceDto& value);
[[nodiscard]] Json to_json(const ShareDto& value);
[[nodiscard]] Json to_json(const AuditEventDto& value);

// A list as a JSON array of its objects, in the list's order.
template <class Range>
[[nodiscard]] Json to_json_array(const Range& values) {
  Json array = Json::array();
  auto& items = array.get_ref<Json::array_t&>();
  if constexpr (requires { values.size(); }) items.reserve(values.size());
  for (const auto& value : values) items.push_back(to_json(value));
  return array;
}

}  // namespace tamblorix::app::dto

// The wire texts of the enumerations that belong to the application, usable with
// contracts::enums::as_str and from_str like the shared ones.
template <>
struct tamblorix::contracts::enums::EnumInfo<tamblorix::app::dto::HealthStatus> {
  static constexpr std::string_view kName = "HealthStatus";
  static constexpr std::array<std::string_view, 4> kTexts = {"healthy", "unreachable",
                                                             "auth_failed", "quota_exceeded"};
};
