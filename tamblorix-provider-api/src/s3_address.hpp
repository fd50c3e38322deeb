#pragma once

// Where an S3 request goes: the bucket's base address (virtual-hosted or path style), the path
// of an object below it, and the copy-source header value. URLs are composed from encoded
// pieces and never resolved as relative references, so a key can only ever name an object
// below the bucket's base, and the path that is signed is byte for byte the path that is sent.

#include <boost/url/url_view.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api::s3 {

// S3's URI encoding, which is also the canonical-URI encoding of Signature Version 4: keeps
// A-Z, a-z, 0-9, "-", ".", "_", "~" (and "/" when `keep_slash`), writes every other byte as "%"
// and two upper-case hex digits.
[[nodiscard]] std::string uri_encode(std::string_view bytes, bool keep_slash);

// The key sent to the server: the provider's prefix followed directly by the caller's key,
// with no separator added and no normalisation.
[[nodiscard]] std::string full_key(std::string_view prefix, std::string_view key);

// Refuses, with PermissionDenied, a full key that cannot be addressed as itself: the empty key
// (its URL is the bucket's own) and a key with a "." or ".." segment (HTTP clients and servers
// remove such segments from a path, so the request would reach another object).
[[nodiscard]] Result<void> check_object_key(std::string_view full_key);

// A bucket's base address. Every field is already in the form that is sent.
struct BucketAddress {
  std::string scheme;                 // "http" or "https"
  std::string host;                   // lower case; "[...]" for IPv6; "bucket.host" when virtual
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::string base_path;              // encoded; begins and ends with "/"
  // The path of requests on the bucket itself (listing, head-bucket): in path style the base
  // path without its final "/" ("/bucket", as the SDKs send it; servers that normalise the path
  // would otherwise check the signature against another path), else the base path.
  std::string bucket_path{};

  // The Host header a client sends for this address: the host, and the port unless default.
  [[nodiscard]] std::string host_header() const;
  // scheme://host[:port]
  [[nodiscard]] std::string origin() const;
  // The encoded path of the object with this full key (checked by check_object_key).
  [[nodiscard]] Result<std::string> object_path(std::string_view full_key) const;
};

// The base address of `bucket` at `endpoint`. The endpoint is normalised: scheme and host in
// lower case, the scheme's default port dropped, dot segments of its path removed and its path
// treated as a folder; its user information, query and fragment are not used.
// - virtual-hosted: scheme://bucket.host[:port]/endpoint-path/
// - path style:     scheme://host[:port]/endpoint-path/bucket/
// Failure: ProviderInternalError "invalid s3 bucket configuration: <reason>".
[[nodiscard]] Result<BucketAddress> bucket_address(boost::urls::url_view endpoint,
                                                   std::string_view bucket, bool path_style);

// One piece of the copy source: every byte but A-Z, a-z, 0-9, "-", ".", "_", "~" encoded.
[[nodiscard]] std::string encode_copy_source_segment(std::string_view piece);

// The value of "x-amz-copy-source": "/" + encoded bucket + "/" + the full source key with each
// "/"-separated piece encoded. The key is checked like an object key.
[[nodiscard]] Result<std::string> copy_source(std::string_view bucket,
                                              std::string_view full_source_key);

}  // namespace tamblorix::provider_api::s3
