// The manifest's JSON form, both directions. Writing uses ordered_json so that the members come
// out in the documented order; reading takes the value tree the hardened parser produced.
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/manifest/format.hpp"

namespace tamblorix::manifest::format {

using error::ManifestError;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Member names in their written order; the array form holds the values in the same order.
constexpr std::array<std::string_view, 11> kManifestMembers = {
    "format_version", "node_id",         "version_id", "file_size",
    "chunk_count",    "chunks",          "mime_type",  "created_by_device",
    "parent_version", "content_key_ref", "local_meta",
};
constexpr std::array<std::string_view, 6> kChunkMembers = {
    "index", "object_id", "plaintext_size", "ciphertext_size", "ciphertext_hash", "compression",
};

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, std::string>) {
    return *value;
  } else {
    return value->to_string();
  }
}

ordered_json chunk_to_json(const ChunkEntry& chunk) {
  ordered_json out = ordered_json::object();
  out[kChunkMembers[0]] = chunk.index;
  out[kChunkMembers[1]] = chunk.object_id.to_string();
  out[kChunkMembers[2]] = chunk.plaintext_size;
  out[kChunkMembers[3]] = chunk.ciphertext_size;
  out[kChunkMembers[4]] = crypto::b64::encode(chunk.ciphertext_hash);
  out[kChunkMembers[5]] = chunk.compression;
  return out;
}

// The members of one object, or the values of its array form, by their position in the
// member list. An absent member is a null pointer.
template <std::size_t N>
class Members {
 public:
  static error::Result<Members> of(const json& value,
                                   const std::array<std::string_view, N>& names) {
    Members members;
    if (value.is_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        const auto it = value.find(names[i]);
        members.values_[i] = it == value.end() ? nullptr : &*it;
      }
    } else if (value.is_array() && value.size() == N) {
      for (std::size_t i = 0; i < N; ++i) members.values_[i] = &value[i];
    } else {
      return std::unexpected(ManifestError::malformed());
    }
    return members;
  }

  [[nodiscard]] error::Result<const json*> required(std::size_t i) const {
    if (values_[i] == nullptr) return std::unexpected(ManifestError::malformed());
    return values_[i];
  }
  // Absent and null both mean empty.
  [[nodiscard]] const json* optional(std::size_t i) const {
    return values_[i] == nullptr || values_[i]->is_null() ? nullptr : values_[i];
  }

 private:
  std::array<const json*, N> values_{};
};

// A member to read: present, or the error of a required one that is missing.
using Slot = error::Result<const json*>;

error::Result<std::uint64_t> read_uint(Slot slot, std::uint64_t max) {
  const json* value = TRY(std::move(slot));
  std::uint64_t out = 0;
  if (value->is_number_unsigned()) {
    out = value->get<std::uint64_t>();
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value->get<std::int64_t>());
  } else {
    // Negative numbers, fractions, exponents and integers past 64 bits (read as floats).
    return std::unexpected(ManifestError::malformed());
  }
  if (out > max) return std::unexpected(ManifestError::malformed());
  return out;
}

error::Result<std::uint64_t> read_u64(Slot slot) {
  return read_uint(std::move(slot), std::numeric_limits<std::uint64_t>::max());
}

error::Result<std::string> read_text(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(ManifestError::malformed());
  return value->get<std::string>();
}

template <class Id>
error::Result<Id> read_id(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(ManifestError::malformed());
  return map_error(Id::parse(value->get_ref<const std::string&>()), ManifestError::malformed());
}

error::Result<crypto::Bytes> read_hash(Slot slot) {
  const json* value = TRY(std::move(slot));
  if (!value->is_string()) return std::unexpected(ManifestError::malformed());
  return map_error(crypto::b64::decode(value->get_ref<const std::string&>()),
                   ManifestError::malformed());
}

error::Result<ChunkEntry> chunk_from_json(const json& value) {
  const auto members = TRY(Members<6>::of(value, kChunkMembers));
  ChunkEntry chunk;
  chunk.index = TRY(read_u64(members.required(0)));
  chunk.object_id = TRY(read_id<ObjectId>(members.required(1)));
  chunk.plaintext_size = TRY(read_u64(members.required(2)));
  chunk.ciphertext_size = TRY(read_u64(members.required(3)));
  chunk.ciphertext_hash = TRY(read_hash(members.required(4)));
  chunk.compression = TRY(read_text(members.required(5)));
  return chunk;
}

}  // namespace

error::Result<std::string> to_json(const Manifest& manifest) {
  try {
    ordered_json out = ordered_json::object();
    out[kManifestMembers[0]] = manifest.format_version;
    out[kManifestMembers[1]] = manifest.node_id.to_string();
    out[kManifestMembers[2]] = manifest.version_id.to_string();
    out[kManifestMembers[3]] = manifest.file_size;
    out[kManifestMembers[4]] = manifest.chunk_count;
    ordered_json chunks = ordered_json::array();
    chunks.get_ref<ordered_json::array_t&>().reserve(manifest.chunks.size());
    for (const auto& chunk : manifest.chunks) chunks.push_back(chunk_to_json(chunk));
    out[kManifestMembers[5]] = std::move(chunks);
    out[kManifestMembers[6]] = or_null(manifest.mime_type);
    out[kManifestMembers[7]] = or_null(manifest.created_by_device);
    out[kManifestMembers[8]] = or_null(manifest.parent_version);
    out[kManifestMembers[9]] = manifest.content_key_ref;
    out[kManifestMembers[10]] =
        manifest.local_meta ? ordered_json(*manifest.local_meta) : ordered_json(nullptr);
    // Compact, and strict about UTF-8: a text member that is not valid UTF-8 throws here.
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(ManifestError::serialize());
  }
}

error::Result<Manifest> from_json(const json& value) {
  const auto members = TRY(Members<11>::of(value, kManifestMembers));
  Manifest manifest;
  manifest.format_version = static_cast<std::uint16_t>(
      TRY(read_uint(members.required(0), std::numeric_limits<std::uint16_t>::max())));
  manifest.node_id = TRY(read_id<NodeId>(members.required(1)));
  manifest.version_id = TRY(read_id<VersionId>(members.required(2)));
  manifest.file_size = TRY(read_u64(members.required(3)));
  manifest.chunk_count = TRY(read_u64(members.required(4)));
  const json* chunks = TRY(members.required(5));
  if (!chunks->is_array()) return std::unexpected(ManifestError::malformed());
  manifest.chunks.reserve(chunks->size());
  for (const json& chunk : *chunks) manifest.chunks.push_back(TRY(chunk_from_json(chunk)));
  if (const json* mime = members.optional(6)) manifest.mime_type = TRY(read_text(mime));
  if (const json* device = members.optional(7)) {
    manifest.created_by_device = TRY(read_id<DeviceId>(device));
  }
  if (const json* parent = members.optional(8)) {
    manifest.parent_version = TRY(read_id<VersionId>(parent));
  }
  manifest.content_key_ref = TRY(read_text(members.required(9)));
  if (const json* meta = members.optional(10)) manifest.local_meta = *meta;
  return manifest;
}

}  // namespace tamblorix::manifest::format
