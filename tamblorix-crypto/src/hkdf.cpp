#include "tamblorix/crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>

namespace tamblorix::crypto::hkdf {
namespace {

using error::CryptoError;

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// Fetched once: the algorithm object is immutable and may be shared by threads.
EVP_KDF* hkdf_algorithm() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  return kdf;
}

CryptoError openssl_failure(const char* what) {
  std::string reason = what;
  if (const unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    reason += ": ";
    reason += buffer;
  }
  ERR_clear_error();
  return CryptoError::key_derivation_failed(std::move(reason));
}

// OSSL_PARAM wants non-const pointers even for inputs it only reads.
void* in(ByteView bytes) { return const_cast<std::uint8_t*>(bytes.data()); }

}  // namespace

error::Result<base::SecretBytes> hkdf_sha256(const base::SecretBytes& ikm, ByteView salt,
                                             ByteView info, std::size_t length) {
  if (length > kHkdfMaxOutput) {
    return std::unexpected(CryptoError::key_derivation_failed("hkdf expand length invalid"));
  }
  if (length == 0) return base::SecretBytes();
  EVP_KDF* kdf = hkdf_algorithm();
  if (kdf == nullptr) return std::unexpected(openssl_failure("hkdf unavailable"));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) return std::unexpected(openssl_failure("hkdf context"));

  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, in(ikm.span()), ikm.size());
  // OpenSSL refuses an empty octet parameter. Leaving the salt out is the same as an empty salt
  // (HMAC pads its key with zeros either way); leaving the info out is an empty info.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, in(salt), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, in(info), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  base::SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return std::unexpected(openssl_failure("hkdf derive"));
  }
  return out;
}

}  // namespace tamblorix::crypto::hkdf
