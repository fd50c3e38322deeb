// Decoding of untrusted stored forms: the base64url text of a byte field and the byte form of a
// sealed value. Neither may crash; base64url accepts only canonical text (decoding then
// encoding gives the same text back); a sealed value splits exactly at the nonce and fails to
// open unless it is genuine.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/b64.hpp"

namespace {

using namespace tamblorix::crypto;

// The seed corpus holds one value sealed under this key and Aad, so the fuzzer also reaches
// the successful open.
constexpr std::uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void check_b64(std::string_view text) {
  const auto decoded = b64::decode(text);
  if (!decoded) return;
  if (b64::encode(*decoded) != text) std::abort();
}

void check_sealed(ByteView bytes) {
  const auto sealed = aead::Sealed::from_bytes(bytes);
  if (bytes.size() < aead::kMinSealedBytes) {
    if (sealed) std::abort();
    return;
  }
  if (!sealed) std::abort();
  if (!std::ranges::equal(sealed->bytes(), bytes)) std::abort();
  if (std::memcmp(sealed->nonce().data(), bytes.data(), aead::kNonceBytes) != 0) std::abort();
  const auto opened = aead::open_bytes(kKey, aad::Aad("fuzz").field("seed", "1"), bytes);
  if (opened && opened->size() != bytes.size() - aead::kMinSealedBytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  check_b64(std::string_view(reinterpret_cast<const char*>(data), size));
  check_sealed(bytes);
  return 0;
}
