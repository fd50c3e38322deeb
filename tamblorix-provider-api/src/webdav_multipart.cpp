/*
 * Names the resources that hold the parts of an upload, finds them again in a listing and puts
 * parts in order for assembly. part_key and part_location must build names by the same pattern,
 * since part_keys_among recognises a part only by the prefix that part_location returns.
 */
#include "webdav_multipart.hpp"

#include <algorithm>

#include "openssl_digest.hpp"

namespace tamblorix::provider_api::webdav {

// Key "a/b.bin", upload "u1" and part 3 give "a/b.bin.txpart-u1-3".
std::string part_key(std::string_view key, std::string_view upload_id, std::uint32_t part_number) {
  return std::string(key) + std::string(kPartMarker) + std::string(upload_id) + "-" +
         std::to_string(part_number);
}

PartLocation part_location(std::string_view key, std::string_view upload_id) {
  const std::size_t slash = key.rfind('/');
  PartLocation location;
  if (slash != std::string_view::npos) location.collection = key.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // The closing "-" keeps upload "u1" from matching the parts of "u10".
  location.name_prefix =
      std::string(name) + std::string(kPartMarker) + std::string(upload_id) + "-";
  return location;
}

// Compares last segments only, so the children must come from location.collection.
std::vector<std::string> part_keys_among(const std::vector<DavChild>& children,
                                         const PartLocation& location) {
  std::vector<std::string> keys;
  for (const DavChild& child : children) {
    if (child.entry.is_collection) continue;
    const std::size_t slash = child.key.rfind('/');
    const std::string_view name =
        std::string_view(child.key).substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.starts_with(location.name_prefix)) keys.push_back(child.key);
  }
  return keys;
}

std::vector<UploadedPart> assembly_order(std::vector<UploadedPart> parts) {
  std::stable_sort(parts.begin(), parts.end(), [](const UploadedPart& a, const UploadedPart& b) {
    return a.part_number < b.part_number;
  });
  return parts;
}

std::optional<std::uint64_t> assembled_length(const std::vector<UploadedPart>& parts) {
  std::uint64_t total = 0;
  for (const UploadedPart& part : parts) {
    // One unknown size, or a sum past 64 bits, makes the length unknown. An empty list gives 0.
    if (!part.size || *part.size > UINT64_MAX - total) return std::nullopt;
    total += *part.size;
  }
  return total;
}

std::string content_md5(std::span<const std::uint8_t> bytes) {
  return openssl::base64(openssl::md5(bytes));
}

}  // namespace tamblorix::provider_api::webdav
