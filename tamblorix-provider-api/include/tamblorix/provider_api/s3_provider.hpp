#pragma once

// The storage provider over one bucket of an object store that speaks the S3 REST API. Every
// request is a presigned Signature Version 4 URL (unsigned payload, valid for 900 seconds from
// the moment it is sent) sent through the provider's own HTTP client.

#include <boost/asio/any_io_executor.hpp>
#include <boost/url/url.hpp>
#include <string>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::provider_api::s3 {

// Move-only, as it holds the secret key.
struct S3Config {
  boost::urls::url endpoint;  // scheme, host, optional port and path of the store
  std::string region;         // the signing region, used unchanged (also when empty)
  std::string bucket;
  std::string prefix;  // put verbatim before every key; may be empty
  std::string access_key;
  base::SecretBytes secret_key;  // wiped when the provider is released
  bool path_style = false;       // path-style rather than virtual-hosted addressing
  bool allow_http_dev = false;   // plain http to a loopback host (development only)
};

// The provider over `config`, with its own HTTP client whose network work runs on `executor`.
// Checks nothing and sends nothing (validate_configuration does the checking); cannot fail.
// Thread use: as every StorageProvider, shared by concurrent tasks; the operations meet only in
// the client and the in-memory table of multipart uploads.
// REQUIRES: the provider is released before the executor's io_context is destroyed.
[[nodiscard]] ProviderHandle make_provider(S3Config config, boost::asio::any_io_executor executor);

}  // namespace tamblorix::provider_api::s3
