/*
 * Converts between passphrase envelopes and their database rows, and tries a passphrase against
 * stored rows. Writing flattens an envelope into a row; reading rebuilds it and passes over rows
 * that cannot be rebuilt, so one bad row does not block the rest. Database errors go back to the
 * caller, while failed openings only shape the outcome.
 */
#include "lifecycle_keys.hpp"

#include <limits>
#include <string>
#include <utility>

namespace tamblorix::core::lifecycle {

using contracts::error::DriveError;
using crypto::envelope::EnvelopeType;
using crypto::envelope::KeyEnvelope;

// The length comes from the buffer, not from a terminator, so zero bytes inside a passphrase
// count.
std::string_view text_of(const SecretBytes& passphrase) {
  return {reinterpret_cast<const char*>(passphrase.data()), passphrase.size()};
}

Result<void> check_new_params(const KdfParams& params) {
  if (!crypto::kdf::check_params(params)) {
    return std::unexpected(DriveError::invalid_input("kdf:params_rejected"));
  }
  return {};
}

Result<void> store_envelope(db::Db& db, const EnvelopeId& id, const DriveId& drive_id,
                            const KeyEnvelope& envelope, std::int64_t created_at) {
  db::EnvelopeRow row{.id = id,
                      .drive_id = drive_id,
                      .envelope_type = std::string(contracts::enums::as_str(envelope.type)),
                      .version = envelope.version,
                      .salt = envelope.salt,
                      .nonce = envelope.nonce,
                      .wrapped_drive_key = envelope.wrapped_key,
                      .created_at = created_at};
  // Type and parameters are set together or both left unset; readable() likewise leaves the
  // parameters empty when the JSON column is.
  if (envelope.kdf_params) {
    row.kdf_type = std::string(crypto::kdf::kArgon2idText);
    row.kdf_parameters_json = crypto::kdf::to_json(*envelope.kdf_params);
  }
  return db::insert_key_envelope(db, row);
}

namespace {

// The row as an envelope, or empty when it cannot even be tried.
std::optional<KeyEnvelope> readable(const db::EnvelopeRow& row) {
  KeyEnvelope envelope;
  if (row.kdf_parameters_json) {
    auto params = crypto::kdf::from_json(*row.kdf_parameters_json);
    if (!params) return std::nullopt;
    envelope.kdf_params = *params;
  }
  const auto type = contracts::enums::from_str<EnvelopeType>(row.envelope_type);
  if (!type) return std::nullopt;
  // Checked before the narrowing cast, which would wrap: 65536 would turn into version 0 and -1
  // into 65535.
  if (row.version < 0 || row.version > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  envelope.type = *type;
  envelope.version = static_cast<std::uint16_t>(row.version);
  envelope.salt = row.salt;
  envelope.nonce = row.nonce;
  envelope.wrapped_key = row.wrapped_drive_key;
  return envelope;
}

}  // namespace

EnvelopeOutcome try_passphrase_envelopes(std::span<const db::EnvelopeRow> rows,
                                         std::string_view passphrase, const DriveId& drive_id) {
  EnvelopeOutcome outcome;
  const std::string binding = drive_id.to_string();
  for (const auto& row : rows) {
    const auto envelope = readable(row);
    if (!envelope) continue;
    outcome.attempted = true;
    auto master = crypto::envelope::open_passphrase_envelope(*envelope, passphrase, binding);
    // The first key found is kept; a later one stays in the loop's local and is destroyed with it.
    if (master && !outcome.master_key) outcome.master_key = std::move(*master);
  }
  return outcome;
}

Result<std::vector<crypto::hierarchy::WrappedDomainKey>> load_wrapped_domain_keys(
    db::Db& db, const DriveId& drive_id) {
  auto rows = TRY(db::load_domain_keys(db, drive_id));
  // A drive is created with its domain keys, so an empty result means damage, not a new drive.
  if (rows.empty()) return std::unexpected(DriveError::drive_corrupt("drive:no_domain_keys"));
  std::vector<crypto::hierarchy::WrappedDomainKey> pairs;
  pairs.reserve(rows.size());
  for (auto& row : rows) pairs.push_back({std::move(row.domain), std::move(row.wrapped_key)});
  return pairs;
}

}  // namespace tamblorix::core::lifecycle
