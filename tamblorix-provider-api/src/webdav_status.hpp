#pragma once

// How the WebDAV provider reads what a server answers (status codes into ProviderError) and the
// header values it builds. No I/O: the caller hands in what the HTTP client received. The
// status texts, the Range header and the readers of Content-Length and ETag are the HTTP
// layer's (http_status.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api::webdav {

// The error for a response that is not a success. `host` is the host of the response's URL (after
// redirects; see host_of); `key` the object the request was about, if any; `retry_after_ms` what
// the response's Retry-After header says (only read for 429). The body is never looked at.
[[nodiscard]] ProviderError map_status(unsigned status, std::string_view host,
                                       std::optional<std::string_view> key,
                                       std::optional<std::uint64_t> retry_after_ms);

// A PUT answered 409: a collection above the object was missing although the provider believed
// it present (another client removed it). The provider recreates it; the caller must send the
// body again. Reported as a passing outage, not as a taken key: the transfer queue gives up on a
// Conflict and sync reads it as "key taken".
[[nodiscard]] ProviderError parent_collection_missing();

// "Basic " + base64(username ":" password): the Authorization header of every request. The
// result is as secret as the password.
[[nodiscard]] std::string basic_authorization(std::string_view username, std::string_view password);

}  // namespace tamblorix::provider_api::webdav
