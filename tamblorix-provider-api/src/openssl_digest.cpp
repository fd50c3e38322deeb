/*
 * Computes digests, a keyed digest and base64 text over byte views through OpenSSL. The functions
 * share no state and return their result by value. An OpenSSL failure, an unexpected digest length
 * or an input too long for an int parameter ends in fail(), which aborts the process, so callers
 * have no error to handle.
 */
#include "openssl_digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tamblorix::provider_api::openssl {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fatal: OpenSSL %s failed\n", what);
  std::abort();
}

}  // namespace

Digest sha256(std::span<const std::uint8_t> data) {
  Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    fail("SHA-256");
  }
  return out;
}

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // HMAC() takes the key length as an int, so a longer key must stop here before the cast below.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) fail("HMAC-SHA256 key length");
  Digest out{};
  unsigned int length = 0;
  // HMAC() refuses a null key pointer even for an empty key.
  static constexpr std::uint8_t kEmpty = 0;
  const std::uint8_t* key_data = key.empty() ? &kEmpty : key.data();
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &length) == nullptr ||
      length != out.size()) {
    fail("HMAC-SHA256");
  }
  return out;
}

std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 16> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr) != 1 ||
      length != out.size()) {
    fail("MD5");
  }
  return out;
}

std::string base64(std::span<const std::uint8_t> data) {
  // The limit is 1610612733 bytes, which encode to 2147483644 characters, so the returned int
  // length cannot overflow.
  if (data.size() > static_cast<std::size_t>(INT_MAX / 4 * 3)) fail("base64 length");
  // EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 4 input bytes reserve 9, and
  // the resize to the returned 8 drops it.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                     static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace tamblorix::provider_api::openssl
