/*
 * Stores and loads the catalogue's drives, key envelopes, domain keys and providers. Each
 * column-list macro fixes the order that its SELECTs, its INSERT and its decoder rely on; domain
 * keys spell their short list out in the queries. Reads pass each row through a decoder that stops
 * at the first bad column, while writes bind the row's fields by position. Keys, names and
 * provider settings pass through as the bytes they are stored as; nothing is sealed or opened
 * here.
 */
#include "tamblorix/core/drive_records.hpp"

#include "db_change.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::ProviderType;
using contracts::ids::DriveId;
using contracts::ids::EnvelopeId;
using contracts::ids::ProviderId;

// `decode_drive` reads these by position from 0 and `insert_drive` binds them from 1, so
// `key_rotation_status` is column 15 and parameter ?16. Swapping two columns of the same type
// would go unnoticed by the type checks and put values in the wrong fields.
#define DRIVE_COLUMNS                                                                  \
  "id, version, display_name_encrypted, created_at, updated_at, last_unlocked_at, "    \
  "last_locked_at, lock_timeout_seconds, encryption_version, key_derivation_version, " \
  "default_provider_id, sync_enabled, local_cache_limit_bytes, trash_retention_days, " \
  "version_retention_json, key_rotation_status"
// Same order as in `decode_envelope` and `insert_key_envelope`.
#define ENVELOPE_COLUMNS                                                               \
  "id, drive_id, envelope_type, version, kdf_type, kdf_parameters_json, salt, nonce, " \
  "wrapped_drive_key, created_at, retired_at"
// Same order as in `decode_provider` and `insert_provider`; `configuration_encrypted` comes last,
// after the health columns, and not beside the other encrypted ones.
#define PROVIDER_COLUMNS                                                                 \
  "id, drive_id, provider_type, display_name_encrypted, endpoint_encrypted, "            \
  "bucket_or_root_encrypted, credential_reference, is_enabled, is_primary, created_at, " \
  "updated_at, last_health_check_at, last_health_status, configuration_encrypted"

// Columns read as optional may be NULL; a NULL in one of the others makes the whole read fail.
Result<DriveRow> decode_drive(const Row& r) {
  DriveRow row;
  row.id = TRY(r.get<DriveId>(0));
  row.version = TRY(r.get<std::int64_t>(1));
  row.display_name_encrypted = TRY(r.get<std::optional<Bytes>>(2));
  row.created_at = TRY(r.get<std::int64_t>(3));
  row.updated_at = TRY(r.get<std::int64_t>(4));
  row.last_unlocked_at = TRY(r.get<std::optional<std::int64_t>>(5));
  row.last_locked_at = TRY(r.get<std::optional<std::int64_t>>(6));
  row.lock_timeout_seconds = TRY(r.get<std::int64_t>(7));
  row.encryption_version = TRY(r.get<std::int64_t>(8));
  row.key_derivation_version = TRY(r.get<std::int64_t>(9));
  row.default_provider_id = TRY(r.get<std::optional<ProviderId>>(10));
  row.sync_enabled = TRY(r.get<bool>(11));
  row.local_cache_limit_bytes = TRY(r.get<std::int64_t>(12));
  row.trash_retention_days = TRY(r.get<std::int64_t>(13));
  row.version_retention_json = TRY(r.get<std::string>(14));
  row.key_rotation_status = TRY(r.get<std::string>(15));
  return row;
}

// The KDF type, its parameters and the salt may be absent, but the nonce and the wrapped key may
// not. A wiped key still decodes, because it is an empty blob and not NULL.
Result<EnvelopeRow> decode_envelope(const Row& r) {
  EnvelopeRow row;
  row.id = TRY(r.get<EnvelopeId>(0));
  row.drive_id = TRY(r.get<DriveId>(1));
  row.envelope_type = TRY(r.get<std::string>(2));
  row.version = TRY(r.get<std::int64_t>(3));
  row.kdf_type = TRY(r.get<std::optional<std::string>>(4));
  row.kdf_parameters_json = TRY(r.get<std::optional<std::string>>(5));
  row.salt = TRY(r.get<std::optional<Bytes>>(6));
  row.nonce = TRY(r.get<Bytes>(7));
  row.wrapped_drive_key = TRY(r.get<Bytes>(8));
  row.created_at = TRY(r.get<std::int64_t>(9));
  row.retired_at = TRY(r.get<std::optional<std::int64_t>>(10));
  return row;
}

// Indexes follow the column list written out in `load_domain_keys`.
Result<DomainKeyRow> decode_domain_key(const Row& r) {
  DomainKeyRow row;
  row.drive_id = TRY(r.get<DriveId>(0));
  row.domain = TRY(r.get<std::string>(1));
  row.wrapped_key = TRY(r.get<Bytes>(2));
  row.rotated_at = TRY(r.get<std::optional<std::int64_t>>(3));
  return row;
}

// The provider type is decoded to its enum here, unlike the envelope type, which stays text.
Result<ProviderRow> decode_provider(const Row& r) {
  ProviderRow row;
  row.id = TRY(r.get<ProviderId>(0));
  row.drive_id = TRY(r.get<DriveId>(1));
  row.provider_type = TRY(r.get<ProviderType>(2));
  row.display_name_encrypted = TRY(r.get<std::optional<Bytes>>(3));
  row.endpoint_encrypted = TRY(r.get<std::optional<Bytes>>(4));
  row.bucket_or_root_encrypted = TRY(r.get<std::optional<Bytes>>(5));
  row.credential_reference = TRY(r.get<std::optional<std::string>>(6));
  row.is_enabled = TRY(r.get<bool>(7));
  row.is_primary = TRY(r.get<bool>(8));
  row.created_at = TRY(r.get<std::int64_t>(9));
  row.updated_at = TRY(r.get<std::int64_t>(10));
  row.last_health_check_at = TRY(r.get<std::optional<std::int64_t>>(11));
  row.last_health_status = TRY(r.get<std::optional<std::string>>(12));
  row.configuration_encrypted = TRY(r.get<std::optional<Bytes>>(13));
  return row;
}

}  // namespace

// A plain INSERT: a row that conflicts with a constraint is an error and does not replace what is
// stored.
Result<void> insert_drive(Db& db, const DriveRow& r) {
  return change(db,
                "INSERT INTO drives (" DRIVE_COLUMNS
                ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16)",
                r.id, r.version, r.display_name_encrypted, r.created_at, r.updated_at,
                r.last_unlocked_at, r.last_locked_at, r.lock_timeout_seconds, r.encryption_version,
                r.key_derivation_version, r.default_provider_id, r.sync_enabled,
                r.local_cache_limit_bytes, r.trash_retention_days, r.version_retention_json,
                r.key_rotation_status);
}

// An unknown id gives an empty optional, while a row that does not decode is an error.
Result<std::optional<DriveRow>> get_drive(Db& db, const DriveId& id) {
  return db.query_optional("SELECT " DRIVE_COLUMNS " FROM drives WHERE id = ?1", decode_drive, id);
}

// Oldest drive first; drives created in the same second have no fixed order among themselves.
Result<std::vector<DriveId>> list_drive_ids(Db& db) {
  return db.query_all("SELECT id FROM drives ORDER BY created_at", column<DriveId>(0));
}

// ?2 is bound once and used twice, so both columns get the same time. The unlock time is left
// alone, so the two can be compared.
Result<void> set_drive_locked_at(Db& db, const DriveId& id, std::int64_t at) {
  return change(db, "UPDATE drives SET last_locked_at = ?2, updated_at = ?2 WHERE id = ?1", id, at);
}

// The counterpart of `set_drive_locked_at`; like it, succeeds without effect when the id is
// unknown.
Result<void> set_drive_unlocked_at(Db& db, const DriveId& id, std::int64_t at) {
  return change(db, "UPDATE drives SET last_unlocked_at = ?2, updated_at = ?2 WHERE id = ?1", id,
                at);
}

// Does not touch older envelopes of the same type; they stay active until
// `retire_envelopes_except` is called.
Result<void> insert_key_envelope(Db& db, const EnvelopeRow& r) {
  return change(db,
                "INSERT INTO key_envelopes (" ENVELOPE_COLUMNS
                ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
                r.id, r.drive_id, r.envelope_type, r.version, r.kdf_type, r.kdf_parameters_json,
                r.salt, r.nonce, r.wrapped_drive_key, r.created_at, r.retired_at);
}

// More than one envelope can be active until the older ones are retired, so the result is a list,
// newest first, and empty when there is none.
Result<std::vector<EnvelopeRow>> active_envelopes(Db& db, const DriveId& drive_id,
                                                  std::string_view envelope_type) {
  return db.query_all("SELECT " ENVELOPE_COLUMNS
                      " FROM key_envelopes WHERE drive_id = ?1 AND envelope_type = ?2 AND "
                      "retired_at IS NULL ORDER BY created_at DESC",
                      decode_envelope, drive_id, envelope_type);
}

// Returns how many envelopes were retired: with A, B and C active and C kept, it is 2. Envelopes
// retired earlier keep their first `retired_at`. The kept id is not checked to exist, so the new
// envelope has to be inserted first, or the drive is left with no active one of this type.
Result<std::uint64_t> retire_envelopes_except(Db& db, const DriveId& drive_id,
                                              std::string_view envelope_type,
                                              const EnvelopeId& keep, std::int64_t at) {
  return db.execute(
      "UPDATE key_envelopes SET retired_at = ?4 WHERE drive_id = ?1 AND envelope_type = ?2 AND "
      "id <> ?3 AND retired_at IS NULL",
      drive_id, envelope_type, keep, at);
}

// Covers retired envelopes of every type, so it must run after the retiring to reach the newest
// ones. The rows stay as a record with an empty key, and the connection's secure_delete setting
// has SQLite overwrite the old bytes. The length test skips keys already wiped, so a second run
// returns 0.
Result<std::uint64_t> wipe_retired_envelope_keys(Db& db, const DriveId& drive_id) {
  return db.execute(
      "UPDATE key_envelopes SET wrapped_drive_key = zeroblob(0) WHERE drive_id = ?1 AND "
      "retired_at IS NOT NULL AND length(wrapped_drive_key) > 0",
      drive_id);
}

// The key is stored as given, already wrapped.
Result<void> insert_domain_key(Db& db, const DomainKeyRow& r) {
  return change(
      db,
      "INSERT INTO domain_keys (drive_id, domain, wrapped_key, rotated_at) VALUES (?1,?2,?3,?4)",
      r.drive_id, r.domain, r.wrapped_key, r.rotated_at);
}

// Sorted by domain, so the order does not depend on when the keys were inserted.
Result<std::vector<DomainKeyRow>> load_domain_keys(Db& db, const DriveId& drive_id) {
  return db.query_all(
      "SELECT drive_id, domain, wrapped_key, rotated_at FROM domain_keys WHERE drive_id = ?1 "
      "ORDER BY domain",
      decode_domain_key, drive_id);
}

// Does not clear `is_primary` on the drive's other providers, nor set the drive's
// `default_provider_id`.
Result<void> insert_provider(Db& db, const ProviderRow& r) {
  return change(db,
                "INSERT INTO providers (" PROVIDER_COLUMNS
                ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                r.id, r.drive_id, r.provider_type, r.display_name_encrypted, r.endpoint_encrypted,
                r.bucket_or_root_encrypted, r.credential_reference, r.is_enabled, r.is_primary,
                r.created_at, r.updated_at, r.last_health_check_at, r.last_health_status,
                r.configuration_encrypted);
}

// Looked up by id alone; a caller that needs the provider to belong to a certain drive has to
// compare `drive_id` itself.
Result<std::optional<ProviderRow>> get_provider(Db& db, const ProviderId& id) {
  return db.query_optional("SELECT " PROVIDER_COLUMNS " FROM providers WHERE id = ?1",
                           decode_provider, id);
}

// Includes disabled providers, oldest first; callers filter on `is_enabled` themselves.
Result<std::vector<ProviderRow>> list_providers(Db& db, const DriveId& drive_id) {
  return db.query_all("SELECT " PROVIDER_COLUMNS
                      " FROM providers WHERE drive_id = ?1 ORDER BY created_at",
                      decode_provider, drive_id);
}

}  // namespace tamblorix::core::db
