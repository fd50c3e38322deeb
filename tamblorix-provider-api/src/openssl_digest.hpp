#pragma once

// The two OpenSSL primitives the S3 signer needs, behind plain byte views so that no caller sees
// an OpenSSL type or return code. Both are pure computations on memory and cannot fail for the
// inputs they accept; a failure inside OpenSSL (out of memory) aborts.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tamblorix::provider_api::openssl {

using Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Digest sha256(std::span<const std::uint8_t> data);
[[nodiscard]] Digest hmac_sha256(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> data);

// Overwrites memory that held key material, in a way the compiler cannot drop.
void cleanse(void* data, std::size_t size);

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tamblorix::provider_api::openssl
