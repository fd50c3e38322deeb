#pragma once

// Multipart uploads on WebDAV, which has none of its own: each part is an ordinary resource
// beside the final object, named after the object's key, the upload id and the part number;
// completion streams the parts back into one PUT and removes them once the server is proven to
// hold the whole object. This module names and orders the parts and computes the Content-MD5 of
// a part; the requests are the provider's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/types.hpp"
#include "webdav_listing.hpp"

namespace tamblorix::provider_api::webdav {

inline constexpr std::string_view kPartMarker = ".txpart-";

// key + ".txpart-" + upload id + "-" + the part number in decimal.
[[nodiscard]] std::string part_key(std::string_view key, std::string_view upload_id,
                                   std::uint32_t part_number);

// Where the parts of one upload lie, for aborting it: the collection of the key ("" for the
// root) and the name prefix (the key's last segment + ".txpart-" + upload id + "-").
struct PartLocation {
  std::string collection;
  std::string name_prefix;
  friend bool operator==(const PartLocation&, const PartLocation&) = default;
};
[[nodiscard]] PartLocation part_location(std::string_view key, std::string_view upload_id);

// The keys of the children that are parts of that upload (collections never are), in order.
[[nodiscard]] std::vector<std::string> part_keys_among(const std::vector<DavChild>& children,
                                                       const PartLocation& location);

// The parts in the order of assembly: ascending part number, a stable sort of the list as given
// (ETags play no part; a number listed twice is assembled twice).
[[nodiscard]] std::vector<UploadedPart> assembly_order(std::vector<UploadedPart> parts);

// The length of the assembled object when every part carries its size; nothing otherwise.
[[nodiscard]] std::optional<std::uint64_t> assembled_length(const std::vector<UploadedPart>& parts);

// The Content-MD5 header of a part: MD5 of the bytes in padded standard base64 (24 characters).
[[nodiscard]] std::string content_md5(std::span<const std::uint8_t> bytes);

}  // namespace tamblorix::provider_api::webdav
