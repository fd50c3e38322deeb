#pragma once

// Where a WebDAV provider's objects live: every key is a resource below one root collection (the
// base URL's path, then the root path), every "/"-separated folder of a key a collection. This
// module turns keys into URLs and the hrefs of a multistatus answer back into keys. No I/O.

#include <boost/url/url.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api::webdav {

// The key rule every provider applies (key_rule.hpp); a violation is PermissionDenied without
// detail.
[[nodiscard]] Result<void> validate_key(std::string_view key);

// True when the character after the scheme's ":" is "/".
[[nodiscard]] bool is_hierarchical(std::string_view url);

// Refuses a root path with a ".." segment (ProviderInternalError).
[[nodiscard]] Result<void> check_root_path(std::string_view root_path);

// "a/b/c" -> {"a", "a/b"}: the collections a write of `key` needs, top-down.
[[nodiscard]] std::vector<std::string> parent_collections(std::string_view key);

// `path` without its leading and trailing "/".
[[nodiscard]] std::string_view trim_slashes(std::string_view path);

// The host of a URL text, or "unknown-host" when it has none or cannot be read.
[[nodiscard]] std::string host_of(std::string_view url);

class DavAddress {
 public:
  // `base_url`: the absolute URL under which the root collection lies; `root_path`: the
  // "/"-separated path of the root collection below it ("/" or "" for the base itself).
  // Fails with ProviderInternalError "webdav base_url must be a hierarchical URL" for a URL that
  // cannot be read or is not hierarchical.
  // A URL without a host, or whose host curl (which makes the connections) reads differently,
  // fails with ProviderInternalError "webdav base_url must name a host".
  [[nodiscard]] static Result<DavAddress> create(std::string_view base_url,
                                                 std::string_view root_path);

  // The URL of the object `key` (the key rule applies).
  [[nodiscard]] Result<std::string> object_url(std::string_view key) const;
  // The URL of a collection ("" for the root), ending in "/". A ".." segment is
  // PermissionDenied; empty segments are skipped.
  [[nodiscard]] Result<std::string> collection_url(std::string_view path) const;
  // The URL of a resource of the provider's own directly in the root collection (the health
  // probe), whose name the key rule would refuse. `name` is one segment, never "." or "..".
  [[nodiscard]] std::string own_resource_url(std::string_view name) const;
  // The key an href of a multistatus answer names, or nothing when it names the root itself,
  // lies on another origin, outside the root collection, decodes to bytes that are no UTF-8 or
  // hold a control character, or to a key that breaks the key rule (which no operation could
  // use). Unless the base URL has a query or fragment, a "?" or "#" in an href is part of the
  // name.
  [[nodiscard]] std::optional<std::string> href_to_key(std::string_view href) const;

 private:
  DavAddress() = default;
  [[nodiscard]] std::string url_with_path(std::string path) const;

  std::string origin_;        // "scheme://authority" (or "scheme:" without an authority)
  std::string root_path_;     // encoded path of the root collection without its final "/"
  std::string suffix_;        // "?query#fragment" of the base URL, kept after every path
  boost::urls::url root_;     // the root collection's URL, to resolve hrefs against
  std::string root_decoded_;  // percent-decoded path of the root collection, ending in "/"
};

}  // namespace tamblorix::provider_api::webdav
