#pragma once

// How an S3 answer that an operation did not accept becomes a ProviderError, and the bounds on
// what is read of an answer. Pure: the provider reads the status, headers and (bounded) body and
// hands them in. The status texts and header readers are the HTTP layer's (http_status.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api::s3 {

// Error documents, listing pages, multipart results, copy answers and read-backs are held in
// memory whole, up to this many bytes.
inline constexpr std::uint64_t kBodyBound = 8u << 20;
// A put whose digest was checked while streaming is read back only when it is smaller.
inline constexpr std::uint64_t kReadBackBelow = 4u << 20;
// get_usage stops counting (and reports no figure) past this many objects.
inline constexpr std::uint64_t kUsageObjectLimit = 10'000;
// S3's largest part number.
inline constexpr std::uint32_t kMaxPartNumber = 65'535;
static_assert(kReadBackBelow < kBodyBound, "a read-back must fit the body bound");

// What map_status needs of an answer.
struct UnacceptedResponse {
  unsigned status = 0;
  std::optional<std::uint64_t> retry_after_ms{};  // the Retry-After header, read as seconds
  std::string_view host{};                        // the answer's URL's host, or "unknown-host"
  // The error document's code (parse_error_code of the body read within kBodyBound); absent
  // when the body could not be read, was too large, or carries none.
  std::optional<std::string> code{};
};

// The error of an answer the operation did not accept. `key` is the caller's key (without the
// provider's prefix) that ObjectNotFound carries; absent for operations on no single object.
[[nodiscard]] ProviderError map_status(const UnacceptedResponse& response,
                                       std::optional<std::string_view> key);

// A text as a quoted debug string: "\"" + text with '"' and '\\' escaped and control characters
// written as escapes + "\"".
[[nodiscard]] std::string debug_quoted(std::string_view text);

// The failure of a copy answered with a success status and an error document with `code`.
[[nodiscard]] ProviderError copy_late_error(std::string_view code, std::string_view source_key);

// The failure of a multipart completion answered with a success status and an error document.
[[nodiscard]] ProviderError complete_late_error(std::string_view code);

}  // namespace tamblorix::provider_api::s3
