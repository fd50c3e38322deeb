#pragma once

// Catalogue rows of the drive-level tables: drives, key_envelopes, domain_keys and providers.
// Each function runs one statement and opens no transaction: callers that need several
// statements to land together run them inside their own. Sealed columns travel as opaque bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/contracts/enums.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

struct DriveRow {
  contracts::ids::DriveId id{};
  std::int64_t version = 1;
  std::optional<Bytes> display_name_encrypted{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_unlocked_at{};
  std::optional<std::int64_t> last_locked_at{};
  std::int64_t lock_timeout_seconds = 900;
  std::int64_t encryption_version = 1;
  std::int64_t key_derivation_version = 1;
  std::optional<contracts::ids::ProviderId> default_provider_id{};
  bool sync_enabled = false;
  std::int64_t local_cache_limit_bytes = 10737418240;
  std::int64_t trash_retention_days = 30;
  std::string version_retention_json = R"({"keepLast":20,"keepDailyDays":30,"keepWeeklyWeeks":12})";
  // Stored and returned as it is, never parsed.
  std::string key_rotation_status = "idle";

  friend bool operator==(const DriveRow&, const DriveRow&) = default;
};

struct EnvelopeRow {
  contracts::ids::EnvelopeId id{};
  contracts::ids::DriveId drive_id{};
  // One of the envelope type texts; kept as text here, parsed by the lifecycle.
  std::string envelope_type{};
  std::int64_t version = 1;
  std::optional<std::string> kdf_type{};
  // The key-derivation parameters as JSON, as the key-derivation code writes them.
  std::optional<std::string> kdf_parameters_json{};
  std::optional<Bytes> salt{};
  Bytes nonce{};
  Bytes wrapped_drive_key{};
  std::int64_t created_at = 0;
  std::optional<std::int64_t> retired_at{};

  friend bool operator==(const EnvelopeRow&, const EnvelopeRow&) = default;
};

struct DomainKeyRow {
  contracts::ids::DriveId drive_id{};
  std::string domain{};
  Bytes wrapped_key{};  // the domain key sealed under the master key, in its byte form
  std::optional<std::int64_t> rotated_at{};

  friend bool operator==(const DomainKeyRow&, const DomainKeyRow&) = default;
};

struct ProviderRow {
  contracts::ids::ProviderId id{};
  contracts::ids::DriveId drive_id{};
  contracts::enums::ProviderType provider_type = contracts::enums::ProviderType::kLocalFolder;
  std::optional<Bytes> display_name_encrypted{};
  std::optional<Bytes> endpoint_encrypted{};
  std::optional<Bytes> bucket_or_root_encrypted{};
  // A handle of the secret in the credential store, never the secret.
  std::optional<std::string> credential_reference{};
  bool is_enabled = true;
  bool is_primary = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_health_check_at{};
  std::optional<std::string> last_health_status{};
  std::optional<Bytes> configuration_encrypted{};

  friend bool operator==(const ProviderRow&, const ProviderRow&) = default;
};

[[nodiscard]] Result<void> insert_drive(Db& db, const DriveRow& row);
// Empty when no row has that id.
[[nodiscard]] Result<std::optional<DriveRow>> get_drive(Db& db, const contracts::ids::DriveId& id);
// Oldest first.
[[nodiscard]] Result<std::vector<contracts::ids::DriveId>> list_drive_ids(Db& db);
// Both set updated_at to `at` too; an unknown id changes nothing and is no error.
[[nodiscard]] Result<void> set_drive_locked_at(Db& db, const contracts::ids::DriveId& id,
                                               std::int64_t at);
[[nodiscard]] Result<void> set_drive_unlocked_at(Db& db, const contracts::ids::DriveId& id,
                                                 std::int64_t at);

[[nodiscard]] Result<void> insert_key_envelope(Db& db, const EnvelopeRow& row);
// The drive's envelopes of `envelope_type` that are not retired, newest first.
[[nodiscard]] Result<std::vector<EnvelopeRow>> active_envelopes(
    Db& db, const contracts::ids::DriveId& drive_id, std::string_view envelope_type);
// Retires, at `at`, every active envelope of the type except `keep`; returns how many.
[[nodiscard]] Result<std::uint64_t> retire_envelopes_except(Db& db,
                                                            const contracts::ids::DriveId& drive_id,
                                                            std::string_view envelope_type,
                                                            const contracts::ids::EnvelopeId& keep,
                                                            std::int64_t at);

// Empties the wrapped key of every retired envelope of the drive, keeping the rows for their
// history, so that a retired passphrase opens nothing; returns how many were emptied.
[[nodiscard]] Result<std::uint64_t> wipe_retired_envelope_keys(
    Db& db, const contracts::ids::DriveId& drive_id);

[[nodiscard]] Result<void> insert_domain_key(Db& db, const DomainKeyRow& row);
// Ordered by domain name, byte by byte.
[[nodiscard]] Result<std::vector<DomainKeyRow>> load_domain_keys(
    Db& db, const contracts::ids::DriveId& drive_id);

[[nodiscard]] Result<void> insert_provider(Db& db, const ProviderRow& row);
// Empty when no row has that id.
[[nodiscard]] Result<std::optional<ProviderRow>> get_provider(Db& db,
                                                              const contracts::ids::ProviderId& id);
// Oldest first.
[[nodiscard]] Result<std::vector<ProviderRow>> list_providers(
    Db& db, const contracts::ids::DriveId& drive_id);

}  // namespace tamblorix::core::db
