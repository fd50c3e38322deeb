#pragma once

// What both remote providers read from an HTTP answer and write into a request, apart from the
// client: status classes and texts, the header values that count, the host an error names and
// the Range header. Pure functions over values the client handed out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamblorix::provider_api::http {

[[nodiscard]] constexpr bool is_success(unsigned status) { return status >= 200 && status <= 299; }

// "409 Conflict", "503 Service Unavailable", "599 <unknown status code>".
[[nodiscard]] std::string status_text(unsigned status);

// The host an error message names: `host`, or "unknown-host" when it is empty.
[[nodiscard]] std::string_view host_or_unknown(std::string_view host);

// An unsigned 64-bit decimal: one optional leading "+", then digits only, no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// A header value that counts: every byte a tab or in 0x20..0x7E; otherwise absent. ETag and
// other texts are read through it, exactly as sent (an ETag keeps its quotes).
[[nodiscard]] std::optional<std::string> visible_header_value(
    std::optional<std::string_view> first_value);

// The first Content-Length value as an unsigned 64-bit decimal ("+" allowed once in front);
// 0 when absent, not visible text or not such a number.
[[nodiscard]] std::uint64_t content_length_value(std::optional<std::string_view> first_value);

// "bytes=<start>-<end - 1>": the Range header that asks for bytes [start, end).
// REQUIRES: start < end.
[[nodiscard]] std::string range_header(std::uint64_t start, std::uint64_t end);

}  // namespace tamblorix::provider_api::http
