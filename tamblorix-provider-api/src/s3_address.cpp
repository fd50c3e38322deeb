/*
 * Turns an endpoint and a bucket name into the exact strings that requests are built from.
 * bucket_address takes scheme, host and port from origin_of and the path from folder_path, then
 * places the bucket either in the path or in front of the host. The resulting BucketAddress holds
 * encoded text, so object_path only appends an encoded key and must not encode base_path again.
 * Keys pass check_object_key before they enter a path or a copy source, and failures come back as
 * Result errors.
 */
#include "s3_address.hpp"

#include <boost/url/url.hpp>
#include <charconv>

#include "tamblorix/contracts/try.hpp"

namespace tamblorix::provider_api::s3 {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

ProviderError invalid_configuration(std::string_view reason) {
  std::string detail = "invalid s3 bucket configuration: ";
  detail.append(reason);
  return ProviderError::internal(std::move(detail));
}

// Letters, digits, "-", "." and "_": what may stand in a host name that we write into a URL and
// a Host header ourselves, so that both carry the same bytes.
bool is_host_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (!(is_unreserved(u) && c != '~')) return false;
  }
  return true;
}

bool is_dot_segment(std::string_view segment) { return segment == "." || segment == ".."; }

struct Origin {
  std::string scheme;
  std::string host;
  bool ip_literal = false;
  std::optional<std::uint16_t> port;
};

Result<Origin> origin_of(boost::urls::url_view endpoint) {
  Origin origin;
  // The default port does double duty: it selects the scheme text below and tells whether an
  // explicit port is redundant. Zero marks a scheme that is neither http nor https.
  const std::uint16_t default_port = [&]() -> std::uint16_t {
    switch (endpoint.scheme_id()) {
      case boost::urls::scheme::http:
        return 80;
      case boost::urls::scheme::https:
        return 443;
      default:
        return 0;
    }
  }();
  if (default_port == 0) return std::unexpected(invalid_configuration("unsupported Url scheme"));
  origin.scheme = default_port == 80 ? "http" : "https";

  if (!endpoint.has_authority() || endpoint.encoded_host().empty()) {
    return std::unexpected(invalid_configuration("Url is missing the `host`"));
  }
  // IP addresses are printed again from their parsed value, so different spellings of one address
  // give the same host text. ip_literal is remembered because bucket_address cannot put a bucket
  // name in front of an address.
  switch (endpoint.host_type()) {
    case boost::urls::host_type::ipv4:
      origin.host = endpoint.host_ipv4_address().to_string();
      origin.ip_literal = true;
      break;
    case boost::urls::host_type::ipv6:
      origin.host = "[" + endpoint.host_ipv6_address().to_string() + "]";
      origin.ip_literal = true;
      break;
    case boost::urls::host_type::name: {
      const std::string name = endpoint.host();  // percent-decoded
      if (!is_host_name(name))
        return std::unexpected(invalid_configuration("invalid domain character"));
      origin.host = lowered(name);
      break;
    }
    default:
      return std::unexpected(invalid_configuration("invalid domain character"));
  }

  if (endpoint.has_port() && !endpoint.port().empty()) {
    const std::string_view text = endpoint.port();
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed and fit in 16 bits before the cast. With https, 8443 is kept
    // as the port, while 443 equals the default and leaves `port` absent.
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
      return std::unexpected(invalid_configuration("invalid port number"));
    }
    if (value != default_port) origin.port = static_cast<std::uint16_t>(value);
  }
  return origin;
}

// The endpoint's path without dot segments, each segment re-encoded with S3's encoding, as a
// folder: it begins and ends with "/".
std::string folder_path(boost::urls::url_view endpoint) {
  boost::urls::url normal(endpoint);
  // Dot segments have to go before the segments are encoded one by one. A path "/a/../b c" becomes
  // "/b c" here and leaves as "/b%20c/"; an empty path gives just "/".
  normal.normalize_path();
  std::string out = "/";
  bool first = true;
  for (const std::string segment : normal.segments()) {
    if (!first) out += '/';
    first = false;
    out += uri_encode(segment, false);
  }
  if (!out.ends_with('/')) out += '/';
  return out;
}

}  // namespace

std::string uri_encode(std::string_view bytes, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // The byte must be unsigned before it is shifted, as a negative char would index outside kHex.
    // Byte 0xC3 gives indexes 12 and 3, hence "%C3".
    const auto u = static_cast<unsigned char>(c);
    if (is_unreserved(u) || (keep_slash && c == '/')) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

std::string full_key(std::string_view prefix, std::string_view key) {
  std::string out;
  out.reserve(prefix.size() + key.size());
  out.append(prefix).append(key);
  return out;
}

Result<void> check_object_key(std::string_view full_key) {
  if (full_key.empty()) return std::unexpected(ProviderError::permission_denied());
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = full_key.find('/', start);
    // For the last segment `slash` is npos, and substr cuts the oversized count at the end of the
    // key. Only whole segments count: "a/../b" is refused, while "a..b" and "a//b" pass.
    const std::string_view segment = full_key.substr(start, slash - start);
    if (is_dot_segment(segment)) return std::unexpected(ProviderError::permission_denied());
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

std::string BucketAddress::host_header() const {
  if (!port) return host;
  return host + ":" + std::to_string(*port);
}

std::string BucketAddress::origin() const { return scheme + "://" + host_header(); }

Result<std::string> BucketAddress::object_path(std::string_view full_key) const {
  TRY(check_object_key(full_key));
  return base_path + uri_encode(full_key, true);
}

Result<BucketAddress> bucket_address(boost::urls::url_view endpoint, std::string_view bucket,
                                     bool path_style) {
  Origin origin = TRY(origin_of(endpoint));
  if (bucket.empty()) return std::unexpected(invalid_configuration("bucket name is empty"));

  BucketAddress address{.scheme = std::move(origin.scheme),
                        .host = std::move(origin.host),
                        .port = origin.port,
                        .base_path = folder_path(endpoint)};
  // In path style the bucket is one encoded segment. With endpoint path "/x" and bucket "b",
  // base_path goes from "/x/" to "/x/b", which is saved as bucket_path before the final "/" is
  // added for object keys.
  if (path_style) {
    // "." and ".." consist of unreserved characters, so uri_encode would leave them as they are
    // and they would act as dot segments in the path.
    if (is_dot_segment(bucket)) {
      return std::unexpected(invalid_configuration("bucket name is not a path segment"));
    }
    address.base_path += uri_encode(bucket, false);
    address.bucket_path = address.base_path;
    address.base_path += '/';
    return address;
  }
  if (origin.ip_literal) {
    return std::unexpected(
        invalid_configuration("virtual-hosted addressing needs a host name, not an IP address"));
  }
  // The bucket becomes part of the host name here, so it must meet the host rule instead of being
  // percent-encoded. It is lowered too: bucket "Photos" on host "h" gives "photos.h".
  if (!is_host_name(bucket))
    return std::unexpected(invalid_configuration("invalid domain character"));
  address.host = lowered(bucket) + "." + address.host;
  address.bucket_path = address.base_path;
  return address;
}

std::string encode_copy_source_segment(std::string_view piece) { return uri_encode(piece, false); }

Result<std::string> copy_source(std::string_view bucket, std::string_view full_source_key) {
  // Only dot segments and the empty key are refused here; the caller applies its own key rule
  // first. Bucket "b" and key "x/y z" give "/b/x/y%20z".
  TRY(check_object_key(full_source_key));
  std::string out = "/";
  out += encode_copy_source_segment(bucket);
  out += '/';
  // Encoding each piece with "/" kept is the same as encoding the whole key keeping "/".
  out += uri_encode(full_source_key, true);
  return out;
}

}  // namespace tamblorix::provider_api::s3
