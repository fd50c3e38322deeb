/*
 * Derives keys from passphrases with Argon2id and converts its cost parameters to and from JSON
 * text. Derivation refuses costs outside a floor and a ceiling before Argon2 runs. Reading text
 * checks only the form, the algorithm name and the integer width, so parameters that parse can
 * still be refused by check_params or derive_key. Failures come back as error results, and no
 * state is kept between calls.
 */
#include "tamblorix/crypto/kdf.hpp"

#include <argon2.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/jsonguard.hpp"

namespace tamblorix::crypto::kdf {
namespace {

using error::CryptoError;

// The stored text is a few dozen bytes; the caps leave room for unknown keys but not for abuse.
constexpr jsonguard::JsonLimits kJsonLimits{.max_bytes = 4096, .max_depth = 8};

CryptoError rejected(std::string reason) {
  return CryptoError::kdf_params_rejected(std::move(reason));
}

error::Result<std::uint32_t> read_u32(const nlohmann::json& value, std::string_view name) {
  // Non-negative integer literals are the only "unsigned" numbers the reader makes: a sign, a
  // fraction or an exponent gives another type.
  if (value.is_number_unsigned()) {
    // Read at 64 bits first so that an oversized number is noticed rather than cut: 4294967296 is
    // refused here, where a direct narrowing would turn it into 0.
    const auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  }
  return std::unexpected(rejected(std::string(name) + " is not an unsigned 32-bit integer"));
}

error::Result<KdfParams> read_fields(const nlohmann::json& algorithm, const nlohmann::json& m,
                                     const nlohmann::json& t, const nlohmann::json& p) {
  // The type test must come first, because get_ref throws when the value is not a string.
  if (!algorithm.is_string() || algorithm.get_ref<const std::string&>() != kArgon2idText) {
    return std::unexpected(rejected("algorithm is not \"argon2id\""));
  }
  KdfParams params;
  params.m_cost_kib = TRY(read_u32(m, "m_cost_kib"));
  params.t_cost = TRY(read_u32(t, "t_cost"));
  params.p_cost = TRY(read_u32(p, "p_cost"));
  return params;
}

// On success the pointer is not null and points into object, so it is valid only while object
// lives unchanged.
error::Result<const nlohmann::json*> member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return std::unexpected(rejected(std::string("missing key \"") + key + "\""));
  }
  return &*it;
}

}  // namespace

error::Result<void> check_params(const KdfParams& params) {
  // Both bounds are inclusive: a memory cost equal to kMinMemoryKib or kMaxMemoryKib passes.
  if (params.m_cost_kib < kMinMemoryKib || params.t_cost == 0 || params.p_cost == 0) {
    return std::unexpected(rejected(
        "parameters below accepted floor (m=" + std::to_string(params.m_cost_kib) +
        " KiB, t=" + std::to_string(params.t_cost) + ", p=" + std::to_string(params.p_cost) + ")"));
  }
  if (params.m_cost_kib > kMaxMemoryKib || params.t_cost > kMaxPasses ||
      params.p_cost > kMaxLanes) {
    return std::unexpected(rejected("parameters above sanity ceiling"));
  }
  return {};
}

error::Result<base::SecretBytes> derive_key(std::string_view passphrase, ByteView salt,
                                              const KdfParams& params) {
  // Comes before the hash because m_cost_kib sets how much memory Argon2 allocates and t_cost how
  // many passes it makes over it.
  TRY(check_params(params));
  if (salt.size() < kMinSaltBytes) {
    return std::unexpected(rejected("salt shorter than 16 bytes"));
  }
  base::SecretBytes key(kKeyBytes);
  // argon2id_hash_raw runs one thread per lane, wipes its working memory before freeing it and
  // refuses a passphrase or salt over 2^32-1 bytes itself (ARGON2_PWD_TOO_LONG).
  const int rc =
      argon2id_hash_raw(params.t_cost, params.m_cost_kib, params.p_cost, passphrase.data(),
                        passphrase.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    return std::unexpected(CryptoError::key_derivation_failed(argon2_error_message(rc)));
  }
  return key;
}

std::string to_json(const KdfParams& params) {
  // The ordered type keeps the keys as inserted; the plain json type would sort them and put
  // p_cost before t_cost.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["algorithm"] = kArgon2idText;
  out["m_cost_kib"] = params.m_cost_kib;
  out["t_cost"] = params.t_cost;
  out["p_cost"] = params.p_cost;
  return out.dump();
}

error::Result<KdfParams> from_json(std::string_view text) {
  const nlohmann::json value = TRY(jsonguard::parse_hardened(text, kJsonLimits));
  // The array form is positional: ["argon2id", 65536, 3, 4] means m=65536 KiB, t=3, p=4. The exact
  // size is checked first because indexing a const array past its end is undefined. to_json writes
  // only the object form.
  if (value.is_array()) {
    if (value.size() != 4) return std::unexpected(rejected("array is not of four values"));
    return read_fields(value[0], value[1], value[2], value[3]);
  }
  if (!value.is_object()) return std::unexpected(rejected("not an object or an array"));
  // Keys other than these four are ignored. The pointers refer into value, which outlives the
  // read_fields call that copies the numbers out.
  const nlohmann::json* algorithm = TRY(member(value, "algorithm"));
  const nlohmann::json* m = TRY(member(value, "m_cost_kib"));
  const nlohmann::json* t = TRY(member(value, "t_cost"));
  const nlohmann::json* p = TRY(member(value, "p_cost"));
  return read_fields(*algorithm, *m, *t, *p);
}

}  // namespace tamblorix::crypto::kdf
