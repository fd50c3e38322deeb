#pragma once

// How the WebDAV provider reads what a server answers: status codes into ProviderError, and the
// few response headers it uses. No I/O: the caller hands in what the HTTP client received.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api::webdav {

[[nodiscard]] constexpr bool is_success(int status) { return status >= 200 && status <= 299; }

// "409 Conflict": the number and its standard reason phrase, or "<unknown status code>" after
// the number when it has none.
[[nodiscard]] std::string status_text(int status);

// The error for a response that is not a success. `host` is the host of the response's URL (after
// redirects; see host_of); `key` the object the request was about, if any; `retry_after_ms` what
// the response's Retry-After header says (only read for 429). The body is never looked at.
[[nodiscard]] ProviderError map_status(int status, std::string_view host,
                                       std::optional<std::string_view> key,
                                       std::optional<std::uint64_t> retry_after_ms);

// A PUT answered 409: a collection above the object was missing although the provider believed
// it present (another client removed it). The provider recreates it; the caller must send the
// body again. Reported as a passing outage, not as a taken key: the transfer queue gives up on a
// Conflict and sync reads it as "key taken".
[[nodiscard]] ProviderError parent_collection_missing();

// Content-Length of a HEAD answer: a plain unsigned decimal number, else 0.
[[nodiscard]] std::uint64_t content_length_or_zero(std::optional<std::string_view> header);

// An ETag header kept only when it is visible ASCII (bytes 0x20..0x7E, or a tab).
[[nodiscard]] std::optional<std::string> visible_etag(std::optional<std::string_view> header);

// "bytes=<start>-<end - 1>": the Range header that asks for bytes [start, end).
// REQUIRES: start < end.
[[nodiscard]] std::string range_header(std::uint64_t start, std::uint64_t end);

// "Basic " + base64(username ":" password): the Authorization header of every request. The
// result is as secret as the password.
[[nodiscard]] std::string basic_authorization(std::string_view username, std::string_view password);

}  // namespace tamblorix::provider_api::webdav
