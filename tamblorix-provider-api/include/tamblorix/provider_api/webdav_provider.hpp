#pragma once

// The storage provider on a WebDAV server: every object is one resource beneath a root
// collection, at the URL path spelled by its key, and every "/"-separated folder of a key is a
// collection. Listing walks the collections; multipart uploads are emulated with part resources
// beside the final object.

#include <boost/asio/any_io_executor.hpp>
#include <boost/url/url.hpp>
#include <string>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::webdav {

// Move-only, as it holds the password.
struct WebdavConfig {
  boost::urls::url base_url;              // the server's URL under which the root collection lies
  std::string username;                   // HTTP Basic user name (may be empty)
  base::SecretBytes password;             // HTTP Basic password (may be empty)
  std::string root_path = "/";            // the root collection below base_url, "/"-separated
  bool allow_localhost_http_dev = false;  // plain http to a loopback host (development only)
};

// The provider over `config`, with its own HTTP client whose network work runs on `executor`.
// Checks nothing and sends nothing (validate_configuration does the checking); cannot fail.
// REQUIRES: the provider is released before the executor's io_context is destroyed.
[[nodiscard]] ProviderHandle make_provider(WebdavConfig config,
                                           boost::asio::any_io_executor executor);

}  // namespace tamblorix::provider_api::webdav
