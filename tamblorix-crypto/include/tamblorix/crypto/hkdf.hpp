#pragma once

// HKDF-SHA256 (RFC 5869), OpenSSL's implementation: extract with the salt, expand with the info.

#include <cstddef>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"

namespace tamblorix::crypto::hkdf {

// The longest output HKDF-SHA256 can expand: 255 blocks of 32 bytes.
inline constexpr std::size_t kHkdfMaxOutput = 255 * 32;

// Fails with KeyDerivationFailed "hkdf expand length invalid" above kHkdfMaxOutput, or with
// OpenSSL's reason if it refuses the input. A length of 0 gives an empty key.
[[nodiscard]] error::Result<base::SecretBytes> hkdf_sha256(const base::SecretBytes& ikm,
                                                           ByteView salt, ByteView info,
                                                           std::size_t length);

}  // namespace tamblorix::crypto::hkdf
