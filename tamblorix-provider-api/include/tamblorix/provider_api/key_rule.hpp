#pragma once

// The one rule for object keys, applied by every provider to the keys callers hand it and by
// every listing to the keys it hands out: a key that can be written can be listed, and nothing
// a listing hands out is refused by the operations.
//
// A key is valid when it is not empty, does not begin with "/", holds no backslash, and each of
// its "/"-separated segments is not empty and does not begin with "." (so no "." or ".." segment,
// which URLs and paths fold away, and no hidden name, which some servers leave out of their
// listings and which the providers keep for their own temporary and probe files); and when it is
// UTF-8 free of control characters (C0 and DEL), which no listing could hand back unchanged.

#include <string_view>

#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api {

[[nodiscard]] bool is_valid_key(std::string_view key);

// PermissionDenied without detail for a key that is not valid.
[[nodiscard]] Result<void> check_key(std::string_view key);

}  // namespace tamblorix::provider_api
