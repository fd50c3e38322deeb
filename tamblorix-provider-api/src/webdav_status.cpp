/*
 * Turns WebDAV status codes into provider errors and builds the Basic credentials header. A single
 * answer's status goes straight to map_status, while the 207 answer to a COPY is first reduced by
 * copy_outcome, which hands the first failing entry to that same mapping. The functions share no
 * state and send nothing.
 */
#include "webdav_status.hpp"

#include "http_status.hpp"
#include "openssl_digest.hpp"
#include "tamblorix/base/wipe.hpp"

namespace tamblorix::provider_api::webdav {

ProviderError map_status(unsigned status, std::string_view host,
                         std::optional<std::string_view> key,
                         std::optional<std::uint64_t> retry_after_ms) {
  // Without a key, a 404 falls through to the "unexpected webdav response" error, as it does for
  // an entry of a copy.
  if (key && status == 404) return ProviderError::not_found(std::string(*key));
  const std::string from = " from " + std::string(host);
  switch (status) {
    case 401:
      return ProviderError::authentication_failed();
    case 403:
      return ProviderError::permission_denied();
    case 409:
    case 412:
      return ProviderError::conflict("webdav " + http::status_text(status) + " response" + from);
    case 423:
      // Locked by another writer, which is a passing state: worth another try later.
      return ProviderError::unavailable("webdav " + http::status_text(status) + " response" + from);
    case 429:
      return ProviderError::rate_limited(retry_after_ms);
    case 507:
      return ProviderError::quota_exceeded();
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    return ProviderError::internal("webdav server error " + http::status_text(status) + from);
  }
  return ProviderError::internal("unexpected webdav response " + http::status_text(status) + from);
}

ProviderError parent_collection_missing() {
  return ProviderError::unavailable(
      "webdav parent collection was missing; recreated, retry the upload");
}

// These codes are ambiguous, so true only justifies checking the collections, not concluding that
// one is gone.
bool may_mean_missing_parent(unsigned status) {
  return status == 409 || status == 404 || status == 424 || status == 500;
}

Result<void> copy_outcome(const Result<std::vector<DavEntry>>& parsed, std::string_view host) {
  const ProviderError unproven =
      ProviderError::internal("webdav 207 answer to a copy does not say every resource was copied");
  // An answer that lists nothing proves nothing, so it counts as failure.
  if (!parsed || parsed->empty()) return std::unexpected(unproven);
  for (const DavEntry& entry : *parsed) {
    if (!entry.status) return std::unexpected(unproven);
    if (!http::is_success(*entry.status)) {
      // A number below 100 is no HTTP status, so it must not reach map_status.
      if (*entry.status < 100) return std::unexpected(unproven);
      return std::unexpected(map_status(*entry.status, host, std::nullopt, std::nullopt));
    }
  }
  return {};
}

std::string basic_authorization(std::string_view username, std::string_view password) {
  std::string credentials;
  // Reserving the full size keeps the appends from reallocating, which would leave an unwiped copy
  // of the password in freed memory.
  credentials.reserve(username.size() + 1 + password.size());
  credentials.append(username).append(":").append(password);
  std::string encoded = openssl::base64(openssl::bytes_of(credentials));
  base::wipe(credentials.data(), credentials.size());
  std::string header = "Basic " + encoded;
  // Base64 is reversible, so this copy is as secret as the plain one.
  base::wipe(encoded.data(), encoded.size());
  return header;
}

}  // namespace tamblorix::provider_api::webdav
