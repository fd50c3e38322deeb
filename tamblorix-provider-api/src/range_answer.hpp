#pragma once

// Checks of a 206 answer to a ranged read, shared by the WebDAV and S3 providers: a server may
// answer 206 with other bytes than those asked for (another range, or a body of another
// length), which must not reach the caller as the range.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tamblorix/provider_api/byte_stream.hpp"

namespace tamblorix::provider_api::remote {

// True when a Content-Range value ("bytes first-last/total", total possibly "*") names exactly
// the bytes [start, end). An absent or unreadable value is false.
[[nodiscard]] bool content_range_matches(std::optional<std::string_view> value,
                                         std::uint64_t start, std::uint64_t end);

// `body`, ending with a ProviderInternalError item "range read returned a body of another
// length than asked for" as soon as it carries more than `length` bytes, or at its end when it
// carried fewer.
[[nodiscard]] ByteStream exact_length(ByteStream body, std::uint64_t length);

}  // namespace tamblorix::provider_api::remote
