/*
 * Opens a recovery package from its raw bytes and a passphrase, down to the drive's master key.
 * The passphrase is stretched twice: with the salt in the readable header to open the body, then
 * with a second salt found inside that body to open the envelope around the key. Each stage that
 * fails returns its own code, so a test can tell where opening stopped. read does the work and may
 * throw on malformed JSON, so it is reached through read_recovery_package, which turns that into
 * an error.
 */
#include "tamblorix/backup/testing/recovery_kit.hpp"

#include <algorithm>

#include "tamblorix/backup/recovery.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::testing {
namespace {

format::DriveError fail(std::string step) { return format::DriveError::internal("test:" + step); }

// A cost that is absent or of the wrong type throws from at or get, and is reported as a JSON
// failure and not as "kdf".
format::Result<crypto::kdf::KdfParams> params_of(const nlohmann::ordered_json& spec) {
  if (spec.value("algorithm", "") != "argon2id") return std::unexpected(fail("kdf"));
  return crypto::kdf::KdfParams{.m_cost_kib = spec.at("mCostKib").get<std::uint32_t>(),
                                .t_cost = spec.at("tCost").get<std::uint32_t>(),
                                .p_cost = spec.at("pCost").get<std::uint32_t>()};
}

format::Result<base::Bytes> b64(const nlohmann::ordered_json& value) {
  auto bytes = crypto::b64::decode(value.get<std::string>());
  if (!bytes) return std::unexpected(fail("b64"));
  return std::move(*bytes);
}

format::Result<OpenedPackage> read(base::ByteView file, std::string_view passphrase) {
  if (file.size() < 15 ||
      !std::equal(recovery::kRecoveryMagic.begin(), recovery::kRecoveryMagic.end(), file.begin())) {
    return std::unexpected(fail("magic"));
  }
  OpenedPackage out;
  // The length is stored with its highest byte first: 00 00 01 2c gives 300, and the sealed body
  // then starts at 315.
  for (int i = 11; i < 15; ++i) out.header_length = (out.header_length << 8) | file[i];
  // This must come before the parse, whose iterators would otherwise run past the end of the file.
  if (out.header_length > format::kMaxHeaderBytes || 15 + out.header_length > file.size()) {
    return std::unexpected(fail("header_len"));
  }
  out.header =
      nlohmann::ordered_json::parse(file.begin() + 15, file.begin() + 15 + out.header_length);
  const auto rest = file.subspan(15 + out.header_length);
  out.sealed_body_length = rest.size();
  // The id is taken from the header and used in opening both the body and the envelope.
  const std::string drive = out.header.at("driveId").get<std::string>();

  const auto body_key = crypto::kdf::derive_key(passphrase, TRY(b64(out.header.at("salt"))),
                                                TRY(params_of(out.header.at("kdf"))));
  if (!body_key) return std::unexpected(fail("body_kdf"));
  const auto body =
      crypto::aead::open_secret_bytes(body_key->span(), recovery::body_aad(drive), rest);
  if (!body) return std::unexpected(fail("body_open"));
  out.body = nlohmann::ordered_json::parse(body->span().begin(), body->span().end());

  const auto kek = crypto::kdf::derive_key(passphrase, TRY(b64(out.body.at("recoverySalt"))),
                                           TRY(params_of(out.body.at("recoveryKdf"))));
  if (!kek) return std::unexpected(fail("envelope_kdf"));
  const auto& e = out.body.at("envelope");
  crypto::envelope::KeyEnvelope envelope;
  // The type is set here and not read from the JSON, so the envelope is opened as a recovery
  // envelope whatever the body says.
  envelope.type = crypto::envelope::EnvelopeType::kRecoveryPackage;
  envelope.version = e.at("version").get<std::uint16_t>();
  envelope.nonce = TRY(b64(e.at("nonce")));
  envelope.wrapped_key = TRY(b64(e.at("wrapped_key")));
  auto master = crypto::envelope::open_raw_key_envelope(
      envelope, crypto::envelope::EnvelopeType::kRecoveryPackage, *kek, drive);
  if (!master) return std::unexpected(fail("envelope_open"));
  out.master_key = std::move(*master);
  return out;
}

}  // namespace

format::Result<OpenedPackage> read_recovery_package(base::ByteView file,
                                                    std::string_view passphrase) {
  try {
    return read(file, passphrase);
  } catch (const nlohmann::json::exception&) {
    // Parsing, at and get all throw types derived from this one; other exceptions pass through to
    // the caller.
    return std::unexpected(fail("json"));
  }
}

}  // namespace tamblorix::backup::testing
