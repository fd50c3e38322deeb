#pragma once

// The OpenSSL primitives the remote providers need (the S3 signer's SHA-256 and HMAC, the MD5 and
// base64 of WebDAV's Content-MD5 and Basic authorisation), behind plain byte views so that no
// caller sees an OpenSSL type or return code. Both are pure computations on memory and cannot fail
// for the inputs they accept; a failure inside OpenSSL (out of memory) aborts.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tamblorix::provider_api::openssl {

using Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Digest sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Digest hmac_sha256(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> data);

// MD5 serves only as the transport checksum of the Content-MD5 header, never for security.
[[nodiscard]] std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);

// Standard base64 with "=" padding.
[[nodiscard]] std::string base64(std::span<const std::uint8_t> data);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tamblorix::provider_api::openssl
