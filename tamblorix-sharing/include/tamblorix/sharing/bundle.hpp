#pragma once

// ShareBundle: the keys of one shared file or folder subtree, re-wrapped under the share key,
// and its JSON form. The form is byte-exact: an invitation's signature covers the bundle
// through its re-serialisation, so the same bundle must always give the same text. The reader
// is strict, for a bundle arrives from another party: it refuses members that are not the
// record's own, values of the wrong JSON type, fractions, integers outside the field's range
// and base64url that is padded or not canonical. No cryptography here: see keys.hpp.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/sharing/error.hpp"

namespace tamblorix::sharing::bundle {

// How a wrapped key is bound to its share; each has its own associated-data label.
enum class KeyBinding : std::uint8_t {
  kShareContent,       // the content key of a shared file's current version
  kShareChild,         // the metadata key of every shared node, the root included
  kShareChildVersion,  // the content key of a file's current version inside a shared folder
};

}  // namespace tamblorix::sharing::bundle

template <>
struct tamblorix::contracts::enums::EnumInfo<tamblorix::sharing::bundle::KeyBinding> {
  static constexpr std::string_view kName = "KeyBinding";
  static constexpr std::array<std::string_view, 3> kTexts = {"share_content", "share_child",
                                                             "share_child_version"};
};

namespace tamblorix::sharing::bundle {

using base::Bytes;
using contracts::enums::NodeType;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::ShareId;
using contracts::ids::VersionId;
using error::Result;

inline constexpr std::uint16_t kBundleVersion = 1;

struct SharedNodeKey {
  NodeId node_id{};
  std::optional<NodeId> parent_id{};
  NodeType node_type = NodeType::kFile;
  Bytes name_sealed{};           // nodes.name_encrypted as stored, sealed under the node's key
  Bytes wrapped_metadata_key{};  // the node's key under the share key, bound as share child

  friend bool operator==(const SharedNodeKey&, const SharedNodeKey&) = default;
};

struct SharedVersionKey {
  NodeId node_id{};
  VersionId version_id{};
  std::optional<ObjectId> manifest_object_id{};
  std::uint64_t file_size = 0;
  KeyBinding binding = KeyBinding::kShareContent;
  Bytes wrapped_content_key{};

  friend bool operator==(const SharedVersionKey&, const SharedVersionKey&) = default;
};

struct ShareBundle {
  std::uint16_t version = kBundleVersion;
  DriveId drive_id{};
  ShareId share_id{};
  NodeId root_node_id{};
  NodeType root_node_type = NodeType::kFile;
  std::vector<SharedNodeKey> nodes{};        // in walk order
  std::vector<SharedVersionKey> versions{};  // in walk order

  friend bool operator==(const ShareBundle&, const ShareBundle&) = default;
};

// The JSON value, members in declaration order (version, driveId, shareId, rootNodeId,
// rootNodeType, nodes, versions; nodeId, parentId, nodeType, nameSealed, wrappedMetadataKey;
// nodeId, versionId, manifestObjectId, fileSize, binding, wrappedContentKey), for embedding.
[[nodiscard]] nlohmann::ordered_json to_json_value(const ShareBundle& bundle);
// Its compact text; Internal "bundle_encode" if writing fails.
[[nodiscard]] Result<std::string> to_json(const ShareBundle& bundle);

// Reads a value the hardened parser produced. Every member is required but parentId and
// manifestObjectId (absent or null: none). Any refusal is Invalid "decode". The version is read,
// not checked: the invitation reader refuses a version other than 1 with its own reason.
[[nodiscard]] Result<ShareBundle> from_json(const nlohmann::json& value);

}  // namespace tamblorix::sharing::bundle
