/*
 * Creates, unlocks and locks drives, and adds passphrase envelopes to existing ones. A passphrase
 * opens an envelope to yield the master key, the master key opens the wrapped domain keys into a
 * keyring, and unlocking hands that keyring to a session. Changing a passphrase or installing a
 * received master key seals the same master key again, so domain keys and nodes stay as they are.
 * Passphrase derivation runs before the write transaction opens, and each state change shares its
 * transaction with its audit event, so neither is stored without the other.
 */
#include "tamblorix/core/lifecycle.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "lifecycle_keys.hpp"
#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/envelope.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::core::lifecycle {
namespace {

using audit::AuditEvent;
using audit::AuditEventType;
using audit::AuditSummary;
using contracts::error::DriveError;
using contracts::error::ErrorKind;
using contracts::error::Severity;
using contracts::ids::NodeId;
using crypto::hierarchy::DriveKeyring;

constexpr std::string_view kPassphraseType = "passphrase";
constexpr std::string_view kRootName = "/";

AuditEvent event(AuditEventType type, Severity severity, AuditSummary summary) {
  return AuditEvent{.event_type = type, .severity = severity, .summary = summary};
}

// The keyring may be null: a failed unlock, a lock and an envelope change all record their event
// without an open keyring. The success value of the append is dropped so that this call can end a
// transaction body.
Result<void> record(db::Db& db, const DriveId& drive_id, const DriveKeyring* keyring,
                    const AuditEvent& audited) {
  TRY(audit::append(db, drive_id, keyring, audited));
  return {};
}

// The drive id text is bound into the envelope, and try_passphrase_envelopes passes the same text
// when opening. Both sides must keep using the same form, or existing envelopes stop opening.
Result<crypto::envelope::KeyEnvelope> new_envelope(const SecretBytes& passphrase,
                                                   const KdfParams& params,
                                                   const SecretBytes& master_key,
                                                   const DriveId& drive_id) {
  return map_error(crypto::envelope::create_passphrase_envelope(text_of(passphrase), params,
                                                                master_key, drive_id.to_string()),
                   DriveError::internal("drive:envelope_create"));
}

Result<std::string> retention_json() {
  try {
    // The ordered type keeps insertion order, so the stored text starts with keepLast instead of
    // being sorted by key. Library exceptions become an error result here and do not cross the
    // transaction body.
    const nlohmann::ordered_json retention = {
        {"keepLast", 20}, {"keepDailyDays", 30}, {"keepWeeklyWeeks", 12}};
    return retention.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(DriveError::internal("drive:retention_encode"));
  }
}

// What a new drive's single transaction writes besides the envelope.
struct NewDrive {
  db::DriveRow drive;
  std::vector<crypto::hierarchy::WrappedDomainKey> domain_keys;
  db::NodeRow root;
};

// Builds the row without writing it; the caller inserts it. The id comes first because both the
// node key and the sealed name are made for it. The name is sealed under the new node key, while
// its search token comes from the drive's keyring.
Result<db::NodeRow> root_folder(const DriveKeyring& keyring, const DriveId& drive_id,
                                std::int64_t now) {
  const NodeId id = NodeId::generate();
  auto key =
      TRY(map_error(keyring.new_node_key(id.to_string()), DriveError::internal("drive:root_key")));
  auto sealed = TRY(nodes::seal_name_with(key.key, drive_id, id, kRootName));
  const auto token = TRY(nodes::search_token(keyring, kRootName));
  return db::NodeRow{.id = id,
                     .drive_id = drive_id,
                     .node_type = contracts::enums::NodeType::kFolder,
                     .name_encrypted = std::move(sealed),
                     .name_search_token = db::Bytes(token.begin(), token.end()),
                     .created_at = now,
                     .updated_at = now,
                     .metadata_key_wrapped = std::move(key.wrapped)};
}

// How the offered passphrase fared against the active envelopes: the master key, or the
// failure to return (the caller decides whether a failed attempt is audited).
Result<SecretBytes> open_master(db::Db& db, const DriveId& drive_id, SecretBytes& passphrase,
                                bool& attempted) {
  const auto rows = TRY(db::active_envelopes(db, drive_id, kPassphraseType));
  if (rows.empty()) {
    return std::unexpected(DriveError::drive_corrupt("drive:no_passphrase_envelope"));
  }
  auto outcome = try_passphrase_envelopes(rows, text_of(passphrase), drive_id);
  // Cleared as soon as every row has been tried, whatever the outcome. The text view passed above
  // points into these bytes, so this must stay after the call.
  passphrase.clear();
  attempted = outcome.attempted;
  if (outcome.master_key) return std::move(*outcome.master_key);
  // With no readable row the passphrase was never tested, so the drive is reported as corrupt and
  // the passphrase is not blamed. One readable row is enough to change that: with one unreadable
  // row and one that fails to open, the result is kInvalidPassphrase.
  if (!attempted) return std::unexpected(DriveError::drive_corrupt("drive:envelope_unreadable"));
  return std::unexpected(DriveError(ErrorKind::kInvalidPassphrase));
}

// Stores a new passphrase envelope, retiring the other passphrase envelopes when asked, with its
// "key_rotated" event: one transaction. Returns the new envelope's id.
Result<EnvelopeId> add_passphrase_envelope(db::Db& db, const DriveId& drive_id,
                                           const crypto::envelope::KeyEnvelope& envelope,
                                           bool retire_others) {
  const std::int64_t now = now_unix();
  const EnvelopeId id = EnvelopeId::generate();
  // An error inside the body comes back through the outer TRY, so the caller receives the id only
  // when the envelope, any retirement and the event were all stored.
  TRY(db::with_transaction(db, [&]() -> Result<void> {
    TRY(store_envelope(db, id, drive_id, envelope, now));
    if (retire_others) {
      // The new envelope is already stored and is excluded by its id, so the drive keeps an active
      // passphrase envelope.
      TRY(db::retire_envelopes_except(db, drive_id, kPassphraseType, id, now));
    }
    return record(
        db, drive_id, nullptr,
        event(AuditEventType::kKeyRotated, Severity::kInfo, AuditSummary::kPassphraseChanged));
  }));
  return id;
}

}  // namespace

Result<void> create_drive_with_id(db::Db& db, const DriveId& drive_id, SecretBytes passphrase,
                                  std::optional<std::string_view> display_name,
                                  const KdfParams& params) {
  TRY(check_new_params(params));
  SecretBytes master = crypto::rng::random_secret(crypto::kdf::kKeyBytes);
  // Sealing needs the master key, so it must come before the key is moved into the keyring below.
  const auto envelope = TRY(new_envelope(passphrase, params, master, drive_id));
  passphrase.clear();

  const auto pairs = TRY(map_error(crypto::hierarchy::new_domain_keys(master, drive_id.to_string()),
                                   DriveError::internal("drive:domain_keys")));
  // The fresh wrapped keys are opened at once, which proves that they work before anything is
  // written. The same pairs are stored in the transaction, and the master key now belongs to the
  // keyring.
  const auto keyring =
      TRY(map_error(DriveKeyring::unlock(std::move(master), drive_id.to_string(), pairs),
                    DriveError::internal("drive:keyring_init")));

  std::optional<db::Bytes> sealed_name;
  // Without a display name the column stays empty; no empty name is sealed in its place.
  if (display_name) sealed_name = TRY(seal_drive_name(keyring, drive_id, *display_name));
  const std::int64_t now = now_unix();
  const auto root = TRY(root_folder(keyring, drive_id, now));

  return db::with_transaction(db, [&]() -> Result<void> {
    const std::string retention = TRY(retention_json());
    const db::DriveRow drive{.id = drive_id,
                             .version = 1,
                             .display_name_encrypted = sealed_name,
                             .created_at = now,
                             .updated_at = now,
                             .lock_timeout_seconds = kDefaultLockTimeoutSeconds,
                             .encryption_version = 1,
                             .key_derivation_version = 1,
                             .sync_enabled = false,
                             .local_cache_limit_bytes = kDefaultCacheLimitBytes,
                             .trash_retention_days = kDefaultTrashRetentionDays,
                             .version_retention_json = retention,
                             .key_rotation_status = "idle"};
    // The drive row goes in first because the envelope, domain key, node and audit rows all carry
    // its id.
    TRY(db::insert_drive(db, drive));
    TRY(store_envelope(db, EnvelopeId::generate(), drive_id, envelope, now));
    for (const auto& pair : pairs) {
      TRY(db::insert_domain_key(
          db, db::DomainKeyRow{
                  .drive_id = drive_id, .domain = pair.domain, .wrapped_key = pair.wrapped}));
    }
    TRY(db::insert_node(db, root));
    auto created =
        event(AuditEventType::kDriveCreated, Severity::kInfo, AuditSummary::kDriveCreated);
    created.node_id = root.id;
    return record(db, drive_id, &keyring, created);
  });
}

Result<DriveSession> DriveManager::unlock(const DriveId& drive_id, SecretBytes passphrase) {
  const auto drive = TRY(db::get_drive(db_, drive_id));
  if (!drive) return std::unexpected(DriveError::invalid_input("drive:not_found"));
  bool attempted = false;
  auto master = open_master(db_, drive_id, passphrase, attempted);
  if (!master) {
    // Only a tested and rejected passphrase is audited; corrupt drives and database errors return
    // without an event. If writing the event fails, that error is returned in place of
    // kInvalidPassphrase.
    if (master.error().kind() == ErrorKind::kInvalidPassphrase) {
      // Recorded even though nothing else changes: repeated guesses must stay on record.
      TRY(db::with_transaction(db_, [&] {
        return record(db_, drive_id, nullptr,
                      event(AuditEventType::kUnlockFailed, Severity::kWarning,
                            AuditSummary::kDriveUnlockFailed));
      }));
    }
    return std::unexpected(std::move(master).error());
  }
  // From here on the passphrase has proved right, so missing or unreadable domain keys are
  // reported as drive corruption.
  const auto pairs = TRY(load_wrapped_domain_keys(db_, drive_id));
  auto keyring =
      TRY(map_error(DriveKeyring::unlock(std::move(*master), drive_id.to_string(), pairs),
                    DriveError::drive_corrupt("drive:domain_keys_unreadable")));

  const std::int64_t now = now_unix();
  TRY(db::with_transaction(db_, [&]() -> Result<void> {
    TRY(db::set_drive_unlocked_at(db_, drive_id, now));
    return record(
        db_, drive_id, &keyring,
        event(AuditEventType::kUnlockSucceeded, Severity::kInfo, AuditSummary::kDriveUnlocked));
  }));
  // Reached only after the unlock time and event are stored; on an earlier error the keyring is
  // destroyed with this frame. The session carries the same time as the drive row.
  return DriveSession(std::move(keyring), drive_id, now);
}

Result<void> DriveManager::lock(DriveSession session) {
  // Copied out first because the session is moved from below and the id is still needed for the
  // writes. If those writes fail, the caller gets the error but the session is already gone.
  const DriveId drive_id = session.drive_id();
  {
    // The keys go before anything is written, so a failing write cannot keep them alive.
    const DriveSession dropped = std::move(session);
  }
  const std::int64_t now = now_unix();
  return db::with_transaction(db_, [&]() -> Result<void> {
    TRY(db::set_drive_locked_at(db_, drive_id, now));
    return record(db_, drive_id, nullptr,
                  event(AuditEventType::kLocked, Severity::kInfo, AuditSummary::kDriveLocked));
  });
}

Result<EnvelopeId> DriveManager::change_passphrase(const DriveId& drive_id,
                                                   SecretBytes old_passphrase,
                                                   SecretBytes new_passphrase,
                                                   const KdfParams& params) {
  // Refused before the old passphrase is tried, so bad parameters cost no derivation.
  TRY(check_new_params(params));
  bool attempted = false;
  // A wrong old passphrase leaves no record here: nothing is unlocked by this operation.
  auto master = TRY(open_master(db_, drive_id, old_passphrase, attempted));
  const auto envelope = TRY(new_envelope(new_passphrase, params, master, drive_id));
  new_passphrase.clear();
  master.clear();

  // Retiring the others is what stops the old passphrase from working, since unlocking reads only
  // active envelopes.
  return add_passphrase_envelope(db_, drive_id, envelope, /*retire_others=*/true);
}

Result<EnvelopeId> DriveManager::install_transported_master(const DriveId& drive_id,
                                                            SecretBytes master_key,
                                                            SecretBytes passphrase,
                                                            const KdfParams& params) {
  TRY(check_new_params(params));
  const auto drive = TRY(db::get_drive(db_, drive_id));
  if (!drive) return std::unexpected(DriveError::invalid_input("drive:not_found"));
  const auto pairs = TRY(load_wrapped_domain_keys(db_, drive_id));
  // The received key must open every domain key of this drive; the keyring serves only as
  // that proof and is wiped at once.
  if (!DriveKeyring::unlock(SecretBytes::copy_of(master_key.span()), drive_id.to_string(), pairs)) {
    return std::unexpected(DriveError::invalid_input("pairing:master_mismatch"));
  }
  // The check above consumed a copy, so the received key is still intact to be sealed under the
  // local passphrase.
  const auto envelope = TRY(new_envelope(passphrase, params, master_key, drive_id));
  passphrase.clear();
  master_key.clear();

  // The drive's existing passphrase envelopes stay active, so this passphrase is added beside
  // them.
  return add_passphrase_envelope(db_, drive_id, envelope, /*retire_others=*/false);
}

}  // namespace tamblorix::core::lifecycle
