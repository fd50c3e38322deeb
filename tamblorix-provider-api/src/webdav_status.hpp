#pragma once

// How the WebDAV provider reads what a server answers (status codes into ProviderError) and the
// header values it builds. No I/O: the caller hands in what the HTTP client received (for a 207
// answer, its parsed body). The
// status texts, the Range header and the readers of Content-Length and ETag are the HTTP
// layer's (http_status.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/provider_api/error.hpp"
#include "webdav_multistatus.hpp"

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

// Whether a refused PUT or COPY may mean that a collection above its target is missing: servers
// tell of it with 409 (Apache, lighttpd), 404 (rclone), 424 Failed Dependency or 500 (nginx).
[[nodiscard]] bool may_mean_missing_parent(unsigned status);

// The outcome of a COPY answered 207 Multi-Status, from its parsed body: a success only when the
// body names at least one resource and each one's own status is a 2xx. Otherwise the error of
// the first refusal (map_status, without a key), or ProviderInternalError when the body says
// nothing that can be relied on.
[[nodiscard]] Result<void> copy_outcome(const Result<std::vector<DavEntry>>& parsed,
                                        std::string_view host);

// "Basic " + base64(username ":" password): the Authorization header of every request. The
// result is as secret as the password.
[[nodiscard]] std::string basic_authorization(std::string_view username, std::string_view password);

}  // namespace tamblorix::provider_api::webdav
