#pragma once

// The JSON form of a RecipientSealed: an object with the keys "ephemeral_public", "nonce" and
// "ciphertext" in this order, each value unpadded base64url.

#include <nlohmann/json.hpp>

#include "tamblorix/crypto/error.hpp"
#include "tamblorix/crypto/recipient.hpp"

namespace tamblorix::crypto::recipient_json {

[[nodiscard]] nlohmann::ordered_json encode(const recipient::RecipientSealed& sealed);

// Fails with MalformedEncoding when the value is not an object, a key is missing or not a
// string ("recipient sealed: <key>"), or a value is not base64url ("base64url"). Unknown keys
// are ignored. Field lengths are not checked here; opening checks them.
[[nodiscard]] error::Result<recipient::RecipientSealed> decode(const nlohmann::json& value);
[[nodiscard]] error::Result<recipient::RecipientSealed> decode(const nlohmann::ordered_json& value);

}  // namespace tamblorix::crypto::recipient_json
