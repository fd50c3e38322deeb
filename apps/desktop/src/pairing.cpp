/*
 * Derives the text by which users compare a device's two public keys, from a hash over a label,
 * the signing key and the exchange key, in that order.
 */
#include "tamblorix/app/pairing.hpp"

#include <cstddef>

#include "tamblorix/app/labels.hpp"
#include "tamblorix/crypto/blake3.hpp"

namespace tamblorix::app::pairing {
namespace {

inline constexpr std::size_t kFingerprintBytes = 10;
inline constexpr std::size_t kGroupDigits = 4;

}  // namespace

std::string fingerprint(base::ByteView signing_public_key, base::ByteView exchange_public_key) {
  crypto::blake3::StreamingHasher hasher;
  hasher.update(base::as_bytes(labels::kDeviceFingerprintLabel));
  hasher.update(signing_public_key);
  hasher.update(exchange_public_key);
  const auto digest = hasher.finalize();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < kFingerprintBytes; ++i) {
    // Two digits per byte put a space before bytes 2, 4, 6 and 8, giving five groups of four.
    if (i > 0 && (2 * i) % kGroupDigits == 0) out.push_back(' ');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace tamblorix::app::pairing
