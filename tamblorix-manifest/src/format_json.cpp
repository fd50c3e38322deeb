// The manifest's JSON form, both directions. Writing emits the text directly, members in the
// documented order; reading takes the value tree the hardened parser produced.
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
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
  // Written straight out rather than through a value tree, which would take several times the
  // text's size for a manifest of many chunks. The bytes are what a compact dump of the ordered
  // members gives.
  try {
    std::string out;
    out.reserve(256 + manifest.chunks.size() * 200);
    const auto member = [&](std::string_view name, bool first = false) {
      out += first ? "{\"" : ",\"";
      out += name;
      out += "\":";
    };
    // Escaped as the JSON library escapes text; text that is not valid UTF-8 throws here.
    const auto text = [&](const std::string& value) { out += json(value).dump(); };
    const auto id = [&](const auto& value) {
      out += '"';
      out += value.to_string();
      out += '"';
    };
    const auto id_or_null = [&](const auto& value) {
      if (value) {
        id(*value);
      } else {
        out += "null";
      }
    };
    member(kManifestMembers[0], true);
    out += std::to_string(manifest.format_version);
    member(kManifestMembers[1]);
    id(manifest.node_id);
    member(kManifestMembers[2]);
    id(manifest.version_id);
    member(kManifestMembers[3]);
    out += std::to_string(manifest.file_size);
    member(kManifestMembers[4]);
    out += std::to_string(manifest.chunk_count);
    member(kManifestMembers[5]);
    out += '[';
    for (std::size_t i = 0; i < manifest.chunks.size(); ++i) {
      const ChunkEntry& chunk = manifest.chunks[i];
      if (i > 0) out += ',';
      member(kChunkMembers[0], true);
      out += std::to_string(chunk.index);
      member(kChunkMembers[1]);
      id(chunk.object_id);
      member(kChunkMembers[2]);
      out += std::to_string(chunk.plaintext_size);
      member(kChunkMembers[3]);
      out += std::to_string(chunk.ciphertext_size);
      member(kChunkMembers[4]);
      out += '"';
      out += crypto::b64::encode(chunk.ciphertext_hash);
      out += '"';
      member(kChunkMembers[5]);
      text(chunk.compression);
      out += '}';
    }
    out += ']';
    member(kManifestMembers[6]);
    if (manifest.mime_type) {
      text(*manifest.mime_type);
    } else {
      out += "null";
    }
    member(kManifestMembers[7]);
    id_or_null(manifest.created_by_device);
    member(kManifestMembers[8]);
    id_or_null(manifest.parent_version);
    member(kManifestMembers[9]);
    text(manifest.content_key_ref);
    member(kManifestMembers[10]);
    out += manifest.local_meta ? ordered_json(*manifest.local_meta).dump() : "null";
    out += '}';
    return out;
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
