// The bundle's JSON form, both directions. Writing uses ordered_json so that members come out
// in declaration order; reading takes the value tree of the hardened parser and refuses anything
// that the writer would not have written in the same place.
#include "tamblorix/sharing/bundle.hpp"

#include <limits>
#include <string_view>
#include <utility>

#include "json_record.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::sharing::bundle {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace json_record;

// These names must agree with the keys written by to_json_value and those read by from_json. A
// member added in one place has to be added in all three.
constexpr std::string_view kBundleMembers[] = {"version",      "driveId", "shareId", "rootNodeId",
                                               "rootNodeType", "nodes",   "versions"};
constexpr std::string_view kNodeMembers[] = {"nodeId", "parentId", "nodeType", "nameSealed",
                                             "wrappedMetadataKey"};
constexpr std::string_view kVersionMembers[] = {"nodeId",   "versionId", "manifestObjectId",
                                                "fileSize", "binding",   "wrappedContentKey"};

// An absent id is written as an explicit null rather than left out, so each record has the same
// members whatever its contents.
template <class Id>
ordered_json id_or_null(const std::optional<Id>& id) {
  return id ? ordered_json(id->to_string()) : ordered_json(nullptr);
}

// The sealed name and wrapped key are raw bytes, which JSON strings cannot hold directly, hence
// base64. The order of the assignments is the order in the text.
ordered_json node_json(const SharedNodeKey& node) {
  ordered_json out = ordered_json::object();
  out["nodeId"] = node.node_id.to_string();
  out["parentId"] = id_or_null(node.parent_id);
  out["nodeType"] = contracts::enums::as_str(node.node_type);
  out["nameSealed"] = crypto::b64::encode(node.name_sealed);
  out["wrappedMetadataKey"] = crypto::b64::encode(node.wrapped_metadata_key);
  return out;
}

ordered_json version_json(const SharedVersionKey& version) {
  ordered_json out = ordered_json::object();
  out["nodeId"] = version.node_id.to_string();
  out["versionId"] = version.version_id.to_string();
  out["manifestObjectId"] = id_or_null(version.manifest_object_id);
  // Written as a JSON number, not a string; read_version accepts it over the full 64-bit unsigned
  // range.
  out["fileSize"] = version.file_size;
  out["binding"] = contracts::enums::as_str(version.binding);
  out["wrappedContentKey"] = crypto::b64::encode(version.wrapped_content_key);
  return out;
}

// Each TRY returns the first decoding error, so a partly filled node never leaves this function.
// Sealed values are only decoded here, not opened.
Result<SharedNodeKey> read_node(const json& value) {
  const Record r = TRY(Record::of(value, kNodeMembers));
  SharedNodeKey node;
  node.node_id = TRY(read_id<NodeId>(r.required("nodeId")));
  // The writer gives null for a node without a parent, so this member is read through the optional
  // path, unlike the others of the record.
  node.parent_id = TRY(read_optional_id<NodeId>(r.optional("parentId")));
  node.node_type = TRY(read_enum<NodeType>(r.required("nodeType")));
  node.name_sealed = TRY(read_bytes(r.required("nameSealed")));
  node.wrapped_metadata_key = TRY(read_bytes(r.required("wrappedMetadataKey")));
  return node;
}

Result<SharedVersionKey> read_version(const json& value) {
  const Record r = TRY(Record::of(value, kVersionMembers));
  SharedVersionKey version;
  version.node_id = TRY(read_id<NodeId>(r.required("nodeId")));
  version.version_id = TRY(read_id<VersionId>(r.required("versionId")));
  // The manifest id may be absent, as version_json writes null for it.
  version.manifest_object_id = TRY(read_optional_id<ObjectId>(r.optional("manifestObjectId")));
  version.file_size =
      TRY(read_uint(r.required("fileSize"), std::numeric_limits<std::uint64_t>::max()));
  version.binding = TRY(read_enum<KeyBinding>(r.required("binding")));
  version.wrapped_content_key = TRY(read_bytes(r.required("wrappedContentKey")));
  return version;
}

// Turns a member lookup into a typed vector. One bad element fails the whole list with that
// element's error, and an empty array gives an empty vector.
template <class T, class Read>
Result<std::vector<T>> read_list(Slot slot, Read read) {
  // The slot carries the outcome of the lookup, so a failed lookup surfaces here, before the
  // pointer is used.
  const json* value = TRY(std::move(slot));
  if (!value->is_array()) return std::unexpected(decode_error());
  std::vector<T> out;
  out.reserve(value->size());
  for (const json& item : *value) out.push_back(TRY(read(item)));
  return out;
}

}  // namespace

// The order of these assignments matters beyond looks: canonical_bytes signs the text dumped from
// this value, so reordering, renaming or adding a member changes the signed bytes and breaks
// verification of invitations signed before the change.
ordered_json to_json_value(const ShareBundle& bundle) {
  ordered_json nodes = ordered_json::array();
  for (const auto& node : bundle.nodes) nodes.push_back(node_json(node));
  ordered_json versions = ordered_json::array();
  for (const auto& version : bundle.versions) versions.push_back(version_json(version));
  ordered_json out = ordered_json::object();
  out["version"] = bundle.version;
  out["driveId"] = bundle.drive_id.to_string();
  out["shareId"] = bundle.share_id.to_string();
  out["rootNodeId"] = bundle.root_node_id.to_string();
  out["rootNodeType"] = contracts::enums::as_str(bundle.root_node_type);
  out["nodes"] = std::move(nodes);
  out["versions"] = std::move(versions);
  return out;
}

// The JSON library throws when a string is not valid UTF-8, and that is turned into an internal
// error so no exception crosses this function. The dump has no indentation, which the signed form
// also relies on.
Result<std::string> to_json(const ShareBundle& bundle) {
  try {
    return to_json_value(bundle).dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ShareError::internal("bundle_encode"));
  }
}

// Checks form only. Whether the version is the supported one, and whether share and root node
// match the surrounding invitation, is decided by parse_invitation.
Result<ShareBundle> from_json(const json& value) {
  const Record r = TRY(Record::of(value, kBundleMembers));
  ShareBundle bundle;
  // The bound is applied before the cast: 65535 passes, while 65536 is refused instead of wrapping
  // to 0.
  bundle.version = static_cast<std::uint16_t>(
      TRY(read_uint(r.required("version"), std::numeric_limits<std::uint16_t>::max())));
  bundle.drive_id = TRY(read_id<DriveId>(r.required("driveId")));
  bundle.share_id = TRY(read_id<ShareId>(r.required("shareId")));
  bundle.root_node_id = TRY(read_id<NodeId>(r.required("rootNodeId")));
  bundle.root_node_type = TRY(read_enum<NodeType>(r.required("rootNodeType")));
  bundle.nodes = TRY(read_list<SharedNodeKey>(r.required("nodes"), read_node));
  bundle.versions = TRY(read_list<SharedVersionKey>(r.required("versions"), read_version));
  return bundle;
}

}  // namespace tamblorix::sharing::bundle
