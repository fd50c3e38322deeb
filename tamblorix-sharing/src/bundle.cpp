// The bundle's JSON form, both directions. Writing uses ordered_json so that members come out
// in declaration order; reading takes the value tree of the hardened parser and refuses anything
// that the writer would not have written in the same place.
#include "tamblorix/sharing/bundle.hpp"

#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"

namespace tamblorix::sharing::bundle {
namespace {

using error::ShareError;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kBundleMembers[] = {"version",      "driveId", "shareId", "rootNodeId",
                                               "rootNodeType", "nodes",   "versions"};
constexpr std::string_view kNodeMembers[] = {"nodeId", "parentId", "nodeType", "nameSealed",
                                             "wrappedMetadataKey"};
constexpr std::string_view kVersionMembers[] = {"nodeId",   "versionId", "manifestObjectId",
                                                "fileSize", "binding",   "wrappedContentKey"};

template <class Id>
ordered_json id_or_null(const std::optional<Id>& id) {
  return id ? ordered_json(id->to_string()) : ordered_json(nullptr);
}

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
  out["fileSize"] = version.file_size;
  out["binding"] = contracts::enums::as_str(version.binding);
  out["wrappedContentKey"] = crypto::b64::encode(version.wrapped_content_key);
  return out;
}

ShareError decode_error() { return ShareError::invalid("decode"); }

// One JSON object of a record whose members are exactly `names` (some of them optional).
class Record {
 public:
  static Result<Record> of(const json& value, std::span<const std::string_view> names) {
    if (!value.is_object()) return std::unexpected(decode_error());
    for (const auto& [key, member] : value.items()) {
      bool known = false;
      for (std::string_view name : names) known = known || key == name;
      if (!known) return std::unexpected(decode_error());
    }
    return Record(value);
  }

  // A present member; absence is a refusal.
  [[nodiscard]] Result<const json*> required(std::string_view name) const {
    const auto it = value_->find(name);
    if (it == value_->end()) return std::unexpected(decode_error());
    return &*it;
  }
  // Absent or null: none.
  [[nodiscard]] const json* optional(std::string_view name) const {
    const auto it = value_->find(name);
    return it == value_->end() || it->is_null() ? nullptr : &*it;
  }

 private:
  explicit Record(const json& value) : value_(&value) {}
  const json* value_;
};

// A member to read: present, or the refusal of a required one that is missing.
using Slot = Result<const json*>;

Result<std::uint64_t> read_uint(Slot slot, std::uint64_t max) {
  const json* value = TRY(std::move(slot));
  // nlohmann reads a fraction, an exponent or an integer past 64 bits as a float, and a
  // negative integer as signed: only the unsigned form is an integer in range.
  if (!value->is_number_unsigned()) return std::unexpected(decode_error());
  const auto out = value->get<std::uint64_t>();
  if (out > max) return std::unexpected(decode_error());
  return out;
}

Result<const std::string*> read_string(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(decode_error());
  return &value->get_ref<const std::string&>();
}

template <class Id>
Result<Id> read_id(Slot value) {
  auto id = Id::parse(*TRY(read_string(std::move(value))));
  if (!id) return std::unexpected(decode_error());
  return *id;
}

template <class E>
Result<E> read_enum(Slot value) {
  auto parsed = contracts::enums::from_str<E>(*TRY(read_string(std::move(value))));
  if (!parsed) return std::unexpected(decode_error());
  return *parsed;
}

Result<Bytes> read_bytes(Slot value) {
  auto bytes = crypto::b64::decode(*TRY(read_string(std::move(value))));
  if (!bytes) return std::unexpected(decode_error());
  return std::move(bytes).value();
}

template <class Id>
Result<std::optional<Id>> read_optional_id(const json* value) {
  if (value == nullptr) return std::optional<Id>();
  return std::optional<Id>(TRY(read_id<Id>(value)));
}

Result<SharedNodeKey> read_node(const json& value) {
  const Record r = TRY(Record::of(value, kNodeMembers));
  SharedNodeKey node;
  node.node_id = TRY(read_id<NodeId>(r.required("nodeId")));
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
  version.manifest_object_id = TRY(read_optional_id<ObjectId>(r.optional("manifestObjectId")));
  version.file_size =
      TRY(read_uint(r.required("fileSize"), std::numeric_limits<std::uint64_t>::max()));
  version.binding = TRY(read_enum<KeyBinding>(r.required("binding")));
  version.wrapped_content_key = TRY(read_bytes(r.required("wrappedContentKey")));
  return version;
}

template <class T, class Read>
Result<std::vector<T>> read_list(Slot slot, Read read) {
  const json* value = TRY(std::move(slot));
  if (!value->is_array()) return std::unexpected(decode_error());
  std::vector<T> out;
  out.reserve(value->size());
  for (const json& item : *value) out.push_back(TRY(read(item)));
  return out;
}

}  // namespace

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

Result<std::string> to_json(const ShareBundle& bundle) {
  try {
    return to_json_value(bundle).dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ShareError::internal("bundle_encode"));
  }
}

Result<ShareBundle> from_json(const json& value) {
  const Record r = TRY(Record::of(value, kBundleMembers));
  ShareBundle bundle;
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
