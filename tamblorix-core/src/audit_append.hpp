#pragma once

// Appending with the drive's "audit" domain key already in hand: `append` looks the key up in
// the unlocked keyring and comes here; tests use it to seal with keys no keyring holds.

#include <nlohmann/json_fwd.hpp>

#include "tamblorix/core/audit.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::core::audit {

// The details written compactly and sealed under `audit_key` with a fresh nonce, bound to the
// drive and the row: the sealed byte form. Fails with "internal" and "audit:details_encode" for
// JSON that cannot be written (a text that is not UTF-8) or "audit:details_seal".
[[nodiscard]] Result<db::Bytes> seal_details(const base::SecretBytes& audit_key,
                                             const contracts::ids::DriveId& drive_id,
                                             const db::AuditEventId& id,
                                             const nlohmann::ordered_json& details);

// `append` after the key lookup: `audit_key` is null while the drive is locked.
[[nodiscard]] Result<AuditRow> append_with_key(db::Db& db, const contracts::ids::DriveId& drive_id,
                                               const base::SecretBytes* audit_key,
                                               const AuditEvent& event);

}  // namespace tamblorix::core::audit
