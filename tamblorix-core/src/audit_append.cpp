/*
 * Builds an audit row from an event, seals its optional details and adds it to the end of the
 * drive's hash chain. `append` fetches the audit key only when there are details,
 * `append_with_key` fills the row and seals, and `chain_and_insert` sets the link, the time and
 * the hash and writes the row. That last step runs inside a transaction, either the caller's or
 * one opened here.
 */
#include "audit_append.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/labels.hpp"
#include "tamblorix/crypto/aad.hpp"
#include "tamblorix/crypto/aead.hpp"

namespace tamblorix::core::audit {
namespace {

using contracts::error::DriveError;
using contracts::ids::DriveId;

// Steps that must not interleave with another append to the same drive: the new row's previous
// hash is the last row's hash only while nothing else is inserted in between.
Result<AuditRow> chain_and_insert(db::Db& db, AuditRow row) {
  // Empty for the drive's first event, which `verify_chain` expects of the first row.
  row.previous_event_hash = TRY(db::last_audit_hash(db, row.drive_id));
  // Set before hashing, because `event_hash` covers both the time and the previous hash.
  row.created_at = now_unix();
  const EventHash hash = event_hash(row);
  row.event_hash.assign(hash.begin(), hash.end());
  TRY(db::insert_audit_event(db, row));
  return row;
}

}  // namespace

Result<db::Bytes> seal_details(const base::SecretBytes& audit_key,
                               const DriveId& drive_id, const db::AuditEventId& id,
                               const nlohmann::ordered_json& details) {
  std::string text;
  // `dump` throws on text that is not UTF-8; the exception is turned into an error result here.
  try {
    text = details.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(DriveError::internal("audit:details_encode"));
  }
  // Opening the details needs the same purpose, drive and id, so a blob moved to another row or
  // drive does not open.
  const auto aad = crypto::aad::Aad(labels::kAuditDetailsPurpose)
                       .field("drive", drive_id.to_string())
                       .field("id", id.to_string());
  auto sealed = TRY(map_error(crypto::aead::seal(audit_key.span(), aad, crypto::as_bytes(text)),
                              DriveError::internal("audit:details_seal")));
  return std::move(sealed).into_bytes();
}

Result<AuditRow> append_with_key(db::Db& db, const DriveId& drive_id,
                                 const base::SecretBytes* audit_key,
                                 const AuditEvent& event) {
  // The id is made first because the sealed details are bound to it.
  AuditRow row{.id = db::AuditEventId::generate(), .drive_id = drive_id};
  if (event.details != nullptr) {
    // Details are never dropped or stored in the clear: without a key the whole append fails
    // before anything is written.
    if (audit_key == nullptr) {
      return std::unexpected(DriveError::internal("audit:details_without_keyring"));
    }
    row.details_encrypted = TRY(seal_details(*audit_key, drive_id, row.id, *event.details));
  }
  row.event_type = contracts::enums::as_str(event.event_type);
  row.severity = contracts::error::as_str(event.severity);
  row.summary = contracts::enums::as_str(event.summary);
  row.device_id = event.device_id;
  row.node_id = event.node_id;
  row.share_id = event.share_id;

  // SQLite does not nest BEGIN, so inside a caller's transaction the row joins it and is committed
  // or rolled back with the caller's other changes.
  if (db.in_transaction()) return chain_and_insert(db, std::move(row));
  return db::with_transaction(db, [&] { return chain_and_insert(db, std::move(row)); });
}

Result<AuditRow> append(db::Db& db, const DriveId& drive_id,
                        const crypto::hierarchy::DriveKeyring* keyring, const AuditEvent& event) {
  const base::SecretBytes* audit_key = nullptr;
  // An event without details needs no key and can be logged while the drive is locked. Details
  // without a keyring leave the pointer null, and `append_with_key` refuses them.
  if (event.details != nullptr && keyring != nullptr) {
    const base::SecretBytes& key = TRY(map_error(keyring->domain(crypto::hierarchy::kAudit),
                                                 DriveError::drive_corrupt("audit:domain_key")));
    // Borrowed from the keyring for the length of the call below.
    audit_key = &key;
  }
  return append_with_key(db, drive_id, audit_key, event);
}

}  // namespace tamblorix::core::audit
