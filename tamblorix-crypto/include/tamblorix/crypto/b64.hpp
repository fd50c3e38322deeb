#pragma once

// Unpadded base64url (RFC 4648 section 5): the form of every byte field in our JSON.
// Both directions run in constant time for the data (libsodium's codec), since the bytes may be
// wrapped keys or salts.

#include <string>
#include <string_view>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"

namespace tamblorix::crypto::b64 {

[[nodiscard]] std::string encode(ByteView bytes);

// Strict: refuses, with MalformedEncoding "base64url", any character outside A-Z a-z 0-9 - _
// (padding, "+", "/" and blanks included), a length leaving one lone trailing character, and
// non-zero unused trailing bits, so every byte string has exactly one accepted text.
[[nodiscard]] error::Result<Bytes> decode(std::string_view text);

}  // namespace tamblorix::crypto::b64
