#include "webdav_address.hpp"

#include <boost/url/parse.hpp>
#include <cstdint>

#include "http_rules.hpp"
#include "tamblorix/provider_api/key_rule.hpp"
#include "webdav_text.hpp"

namespace tamblorix::provider_api::webdav {
namespace {

constexpr std::string_view kNotHierarchical = "webdav base_url must be a hierarchical URL";
constexpr std::string_view kNoHost = "webdav base_url must name a host";

// Calls `f` with every "/"-separated segment of `path`, empty ones included.
template <class F>
void for_each_segment(std::string_view path, F f) {
  for (;;) {
    const std::size_t slash = path.find('/');
    f(path.substr(0, slash));
    if (slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

// The segments that a URL path receives: empty ones are skipped and, as the URL standard does,
// "." and ".." are never appended.
std::string encoded_segments(std::string_view path) {
  std::string out;
  for_each_segment(path, [&out](std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return;
    out += '/';
    out += encode_path_segment(segment);
  });
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Without a query or fragment of our own, a "?" or "#" in an href is part of a name the server
// did not escape: escape it, so that it stays in the path.
std::string escape_query_marks(std::string_view href) {
  std::string out;
  out.reserve(href.size());
  for (char c : href) {
    if (c == '?') {
      out += "%3F";
    } else if (c == '#') {
      out += "%23";
    } else {
      out += c;
    }
  }
  return out;
}

bool has_dotdot_segment(std::string_view path) {
  bool found = false;
  for_each_segment(path, [&found](std::string_view segment) { found |= segment == ".."; });
  return found;
}

}  // namespace

Result<void> validate_key(std::string_view key) { return check_key(key); }

bool is_hierarchical(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return false;
  }
  return colon + 1 < url.size() && url[colon + 1] == '/';
}

Result<void> check_root_path(std::string_view root_path) {
  if (has_dotdot_segment(root_path)) {
    return std::unexpected(
        ProviderError::internal("webdav root_path must not contain '..' segments"));
  }
  return {};
}

std::vector<std::string> parent_collections(std::string_view key) {
  std::vector<std::string> out;
  for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
       slash = key.find('/', slash + 1)) {
    out.emplace_back(key.substr(0, slash));
  }
  return out;
}

std::string_view trim_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

std::string host_of(std::string_view url) {
  const std::string text = encode_lenient_url(url);
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed || parsed->encoded_host().empty()) return "unknown-host";
  return std::string(parsed->encoded_host());
}

Result<DavAddress> DavAddress::create(std::string_view base_url, std::string_view root_path) {
  const auto not_hierarchical = [] {
    return std::unexpected(ProviderError::internal(std::string(kNotHierarchical)));
  };
  if (!is_hierarchical(base_url)) return not_hierarchical();
  const std::string text = encode_lenient_url(base_url);
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return not_hierarchical();
  // The connection goes wherever curl reads the host; a URL whose host curl reads differently, or
  // which has none (curl would take the first path segment for one), addresses nothing we know.
  const auto origin = http::origin_of(text);
  if (!parsed->has_authority() || parsed->encoded_host().empty() || !origin ||
      lower(origin->host) != lower(parsed->encoded_host())) {
    return std::unexpected(ProviderError::internal(std::string(kNoHost)));
  }

  DavAddress address;
  address.origin_ = std::string(parsed->scheme()) + ":";
  if (parsed->has_authority()) address.origin_ += "//" + std::string(parsed->encoded_authority());
  std::string_view base_path = parsed->encoded_path();
  if (base_path.ends_with('/')) base_path.remove_suffix(1);
  address.root_path_ = std::string(base_path) + encoded_segments(root_path);
  if (parsed->has_query()) address.suffix_ = "?" + std::string(parsed->encoded_query());
  if (parsed->has_fragment()) address.suffix_ += "#" + std::string(parsed->encoded_fragment());

  const std::string root_text = address.origin_ + address.root_path_ + "/";
  auto root = boost::urls::parse_absolute_uri(root_text);
  if (!root) return not_hierarchical();
  address.root_ = *root;
  address.root_decoded_ = http::percent_decode(address.root_path_ + "/");
  return address;
}

std::string DavAddress::url_with_path(std::string path) const {
  return origin_ + root_path_ + path + suffix_;
}

Result<std::string> DavAddress::object_url(std::string_view key) const {
  if (auto valid = validate_key(key); !valid) return std::unexpected(valid.error());
  return url_with_path(encoded_segments(key));
}

std::string DavAddress::own_resource_url(std::string_view name) const {
  return url_with_path(encoded_segments(name));
}

Result<std::string> DavAddress::collection_url(std::string_view path) const {
  if (has_dotdot_segment(path)) return std::unexpected(ProviderError::permission_denied());
  return url_with_path(encoded_segments(path) + "/");
}

std::optional<std::string> DavAddress::href_to_key(std::string_view href) const {
  const std::string text =
      encode_lenient_url(suffix_.empty() ? escape_query_marks(href) : std::string(href));
  auto reference = boost::urls::parse_uri_reference(text);
  if (!reference) return std::nullopt;
  boost::urls::url resolved = root_;
  if (!resolved.resolve(*reference)) return std::nullopt;
  if (!http::same_origin(root_.buffer(), resolved.buffer())) return std::nullopt;
  // A NUL, a line break or a byte that is no UTF-8 cannot be part of a key of ours.
  const std::optional<std::string> decoded = http::percent_decode_name(resolved.encoded_path());
  if (!decoded) return std::nullopt;
  const std::string& path = *decoded;
  if (!path.starts_with(root_decoded_)) return std::nullopt;
  std::string_view rest = std::string_view(path).substr(root_decoded_.size());
  while (rest.ends_with('/')) rest.remove_suffix(1);
  // Also refuses what decoding turned into ".." or "//": such a name is no key of ours.
  if (rest.empty() || !validate_key(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace tamblorix::provider_api::webdav
