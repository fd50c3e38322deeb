#pragma once

// Steps shared by the lifecycle operations: the parameter check of a new envelope, envelope rows
// in and out, and the drive's wrapped domain keys.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/crypto/envelope.hpp"

namespace tamblorix::core::lifecycle {

// The passphrase's bytes as the text the key derivation takes; valid while `passphrase` lives.
[[nodiscard]] std::string_view text_of(const SecretBytes& passphrase);

// Refuses parameters outside the accepted range with "invalid_input"/"kdf:params_rejected",
// before anything is derived or written.
[[nodiscard]] Result<void> check_new_params(const KdfParams& params);

// One key_envelopes row for `envelope`, active, created at `created_at`.
[[nodiscard]] Result<void> store_envelope(db::Db& db, const EnvelopeId& id, const DriveId& drive_id,
                                          const crypto::envelope::KeyEnvelope& envelope,
                                          std::int64_t created_at);

struct EnvelopeOutcome {
  std::optional<SecretBytes> master_key;  // from the first envelope that opened
  bool attempted = false;                 // whether any envelope was readable enough to try
};

// Tries every row in order with the passphrase. A row is skipped, without any derivation, when
// its parameters JSON does not read, its type is not an envelope type or its version does not
// fit 16 bits; every other row is an attempt, and any failure of it only a failed attempt.
// Later rows are still tried after one opens (the time taken does not tell which one did);
// further master keys are wiped.
[[nodiscard]] EnvelopeOutcome try_passphrase_envelopes(std::span<const db::EnvelopeRow> rows,
                                                       std::string_view passphrase,
                                                       const DriveId& drive_id);

// The drive's (domain, wrapped key) pairs by domain; none is
// "drive_corrupt"/"drive:no_domain_keys".
[[nodiscard]] Result<std::vector<crypto::hierarchy::WrappedDomainKey>> load_wrapped_domain_keys(
    db::Db& db, const DriveId& drive_id);

}  // namespace tamblorix::core::lifecycle
