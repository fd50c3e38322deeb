#include "tamblorix/crypto/b64.hpp"

#include <sodium.h>

#include "sodium.hpp"

namespace tamblorix::crypto::b64 {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

}  // namespace

std::string encode(ByteView bytes) {
  crypto::detail::ensure_sodium();
  // The encoded length counts the terminator that libsodium writes.
  const std::size_t with_nul = sodium_base64_encoded_len(bytes.size(), kVariant);
  std::string out(with_nul, '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), kVariant);
  out.resize(with_nul - 1);
  return out;
}

error::Result<Bytes> decode(std::string_view text) {
  // libsodium 1.0.18 reads characters as signed and takes some bytes of 0x80 and above for
  // letters of the alphabet; refuse those first. The check folds every byte into one value,
  // keeping the decoding free of data-dependent branches.
  unsigned high = 0;
  for (char c : text) high |= static_cast<unsigned char>(c);
  if ((high & 0x80u) != 0) {
    return std::unexpected(error::CryptoError::malformed_encoding("base64url"));
  }
  crypto::detail::ensure_sodium();
  Bytes out(text.size() / 4 * 3 + 2);
  std::size_t length = 0;
  // No characters to ignore, and no end pointer: libsodium then fails unless the whole text
  // was consumed, and it checks that the unused trailing bits are zero.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        kVariant) != 0) {
    return std::unexpected(error::CryptoError::malformed_encoding("base64url"));
  }
  out.resize(length);
  return out;
}

}  // namespace tamblorix::crypto::b64
