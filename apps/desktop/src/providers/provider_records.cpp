#include "tamblorix/app/handlers/providers.hpp"

#include <nlohmann/json.hpp>

#include "tamblorix/app/providers.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::handlers::providers {
namespace {

using contracts::error::DriveError;
using provider_api::ProviderErrorKind;

// Runs `body` in one transaction; any failure of it, of the begin or of the commit becomes
// internal `code`.
template <class Body>
Result<void> all_or_nothing(core::db::Db& db, std::string_view code, Body&& body) {
  auto done = core::db::with_transaction(db, std::forward<Body>(body));
  if (!done) return std::unexpected(DriveError::internal(std::string(code)));
  return {};
}

std::string verdict_key(const ProviderId& provider) {
  return std::string(kCreateOnlyAtomicPrefix) + provider.to_string();
}

std::string health_message_key(const ProviderId& provider) {
  return std::string(app::providers::kHealthMessagePrefix) + provider.to_string();
}

}  // namespace

Result<void> insert_transaction(core::db::Db& db, const core::db::ProviderRow& row, bool first,
                                std::int64_t now) {
  return core::db::with_transaction(db, [&]() -> Result<void> {
    TRY(core::db::insert_provider(db, row));
    if (!first) return {};
    auto updated = db.execute(
        "UPDATE drives SET default_provider_id = ?2, updated_at = ?3 "
        "WHERE id = ?1",
        row.drive_id, row.id, now);
    if (!updated) return std::unexpected(DriveError::internal("provider:set_default"));
    return {};
  });
}

Result<void> delete_transaction(core::db::Db& db, const DriveId& drive, const ProviderId& provider,
                                const std::optional<std::string>& credential, std::int64_t now) {
  return all_or_nothing(db, "provider:delete", [&]() -> Result<void> {
    TRY(
        db.execute("UPDATE drives SET default_provider_id = NULL WHERE id = ?1 AND "
                   "default_provider_id = ?2",
                   drive, provider));
    TRY(db.execute("DELETE FROM providers WHERE id = ?1", provider));
    TRY(db.execute("DELETE FROM drive_settings WHERE drive_id = ?1 AND key = ?2", drive,
                   verdict_key(provider)));
    TRY(db.execute("DELETE FROM drive_settings WHERE drive_id = ?1 AND key = ?2", drive,
                   health_message_key(provider)));
    if (credential) {
      const std::string key =
          std::string(app::providers::kRemovedCredentialPrefix) + provider.to_string();
      TRY(
          db.execute("INSERT INTO drive_settings (drive_id, key, value_json, value_encrypted, "
                     "updated_at) VALUES (?1,?2,?3,NULL,?4) ON CONFLICT(drive_id, key) DO UPDATE "
                     "SET value_json = excluded.value_json, updated_at = excluded.updated_at",
                     drive, key, nlohmann::json(*credential).dump(), now));
    }
    return {};
  });
}

Result<void> set_primary_transaction(core::db::Db& db, const DriveId& drive,
                                     const ProviderId& provider, std::int64_t now) {
  return all_or_nothing(db, "provider:set_primary", [&]() -> Result<void> {
    TRY(
        db.execute("UPDATE providers SET is_primary = (id = ?2), updated_at = ?3 WHERE "
                   "drive_id = ?1",
                   drive, provider, now));
    TRY(db.execute("UPDATE drives SET default_provider_id = ?2, updated_at = ?3 WHERE id = ?1",
                   drive, provider, now));
    return {};
  });
}

Result<void> record_health(core::db::Db& db, const DriveId& drive, const ProviderId& provider,
                           const dto::ProviderHealthDto& health) {
  TRY(
      db.execute("UPDATE providers SET last_health_status = ?2, last_health_check_at = ?3 WHERE "
                 "id = ?1",
                 provider, contracts::enums::as_str(health.status), health.checked_at));
  const std::string key = health_message_key(provider);
  if (!health.message) {
    TRY(db.execute("DELETE FROM drive_settings WHERE drive_id = ?1 AND key = ?2", drive, key));
  } else {
    TRY(db.execute(
        "INSERT INTO drive_settings (drive_id, key, value_json, value_encrypted, updated_at) "
        "VALUES (?1,?2,?3,NULL,?4) ON CONFLICT(drive_id, key) DO UPDATE SET value_json = "
        "excluded.value_json, updated_at = excluded.updated_at",
        drive, key, nlohmann::json(*health.message).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace),
        health.checked_at));
  }
  if (!health.create_only_atomic) return {};
  TRY(db.execute(
      "INSERT INTO drive_settings (drive_id, key, value_json, value_encrypted, updated_at) VALUES "
      "(?1,?2,?3,NULL,?4) ON CONFLICT(drive_id, key) DO UPDATE SET value_json = "
      "excluded.value_json, updated_at = excluded.updated_at",
      drive, verdict_key(provider), *health.create_only_atomic ? "true" : "false",
      health.checked_at));
  return {};
}

Result<std::optional<bool>> create_only_atomic(core::db::Db& db, const DriveId& drive,
                                               const ProviderId& provider) {
  const auto stored = TRY(db.query_optional(
      "SELECT value_json FROM drive_settings WHERE drive_id = ?1 AND key = ?2",
      core::db::column<std::optional<std::string>>(0), drive, verdict_key(provider)));
  if (!stored || !*stored) return std::nullopt;
  if (**stored == "true") return true;
  if (**stored == "false") return false;
  return std::nullopt;
}

dto::ProviderHealthDto health_of(const provider_api::Result<provider_api::HealthReport>& outcome,
                                 std::int64_t checked_at) {
  dto::ProviderHealthDto out;
  out.checked_at = checked_at;
  if (outcome) {
    out.status = outcome->reachable && outcome->writable ? dto::HealthStatus::kHealthy
                                                         : dto::HealthStatus::kUnreachable;
    if (!outcome->message.empty()) out.message = outcome->message;
    out.create_only_atomic = outcome->create_only_atomic;
    return out;
  }
  switch (outcome.error().kind()) {
    case ProviderErrorKind::kAuthenticationFailed:
    case ProviderErrorKind::kPermissionDenied:
      out.status = dto::HealthStatus::kAuthFailed;
      break;
    case ProviderErrorKind::kQuotaExceeded:
      out.status = dto::HealthStatus::kQuotaExceeded;
      break;
    default:
      out.status = dto::HealthStatus::kUnreachable;
      break;
  }
  out.message = std::string(outcome.error().code());
  return out;
}

}  // namespace tamblorix::app::handlers::providers
