#pragma once

// Passphrase key derivation: Argon2id (version 0x13) through libargon2, which, unlike
// libsodium, takes a lane count and a 32-byte salt. KdfParams travels with every passphrase
// envelope as a small JSON text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::crypto::kdf {

enum class KdfAlgorithm : std::uint8_t { kArgon2id };
inline constexpr std::string_view kArgon2idText = "argon2id";

struct KdfParams {
  KdfAlgorithm algorithm = KdfAlgorithm::kArgon2id;
  std::uint32_t m_cost_kib = 0;  // memory, KiB
  std::uint32_t t_cost = 0;      // passes
  std::uint32_t p_cost = 0;      // lanes, each run on its own thread

  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The accepted range, bounds inclusive.
inline constexpr std::uint32_t kMinMemoryKib = 8192;     // 8 MiB
inline constexpr std::uint32_t kMaxMemoryKib = 4194304;  // 4 GiB
inline constexpr std::uint32_t kMaxPasses = 64;
inline constexpr std::uint32_t kMaxLanes = 64;
inline constexpr std::size_t kMinSaltBytes = 16;
// What new envelopes use: a fresh random salt of this size, and a key of this size.
inline constexpr std::size_t kSaltBytes = 32;
inline constexpr std::size_t kKeyBytes = 32;
// The parameters the application gives new envelopes.
inline constexpr KdfParams kDefaultParams{.m_cost_kib = 131072, .t_cost = 3, .p_cost = 4};

// The range check that derive_key runs first, for callers that must refuse parameters before
// doing anything else. Fails with KdfParamsRejected: "parameters below accepted floor (m=M
// KiB, t=T, p=P)", else "parameters above sanity ceiling".
[[nodiscard]] error::Result<void> check_params(const KdfParams& params);

// A 32-byte key from the passphrase's UTF-8 bytes and the salt. The parameters are checked
// (check_params, then "salt shorter than 16 bytes") before any memory is reserved; an Argon2
// failure is KeyDerivationFailed with Argon2's message. The passphrase stays the caller's to
// wipe. Costs m_cost_kib of memory and runs p_cost threads.
[[nodiscard]] error::Result<base::SecretBytes> derive_key(std::string_view passphrase,
                                                            ByteView salt, const KdfParams& params);

// The stored form: compact, keys in the order "algorithm", "m_cost_kib", "t_cost", "p_cost".
[[nodiscard]] std::string to_json(const KdfParams& params);

// Reads the stored form through the hardened parser: the four keys in any order, unknown keys
// ignored, or an array of the four values in that order. A repeated key, invalid JSON or
// trailing text fails with JsonRejected; a missing key, another algorithm or a value that is
// not an integer in 0..2^32-1 with KdfParamsRejected. The range is not checked here.
[[nodiscard]] error::Result<KdfParams> from_json(std::string_view text);

}  // namespace tamblorix::crypto::kdf
