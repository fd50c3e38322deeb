/*
 * Keeps the database records of a drive's providers: adding, deleting and choosing the primary
 * one, plus the results of health checks. Adding, deleting and choosing each run in one
 * transaction, so a failure part way leaves no half-done change. Besides the provider row, a
 * provider may own settings whose keys end in its id: the last health message and the verdict on
 * atomic create-only writes. Deletion clears both and leaves a note naming the credential, which
 * the provider loading code later uses to remove it from the credential store.
 */
#include "tamblorix/core/provider_records.hpp"

#include <nlohmann/json.hpp>

#include "tamblorix/app/handlers/providers.hpp"
#include "tamblorix/app/providers.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/setting_records.hpp"

namespace tamblorix::app::handlers::providers {
namespace {

using contracts::error::DriveError;
using provider_api::ProviderErrorKind;

// Runs `body` in one transaction; any failure of it, of the begin or of the commit becomes
// internal `code`.
template <class Body>
Result<void> all_or_nothing(core::db::Db& db, std::string_view code, Body&& body) {
  auto done = core::db::with_transaction(db, std::forward<Body>(body));
  // The original error is dropped on purpose of the contract above: callers see one code per
  // operation.
  if (!done) return std::unexpected(DriveError::internal(std::string(code)));
  return {};
}

// Writing, reading and deleting the verdict all build the key here, so the three cannot drift
// apart.
std::string verdict_key(const ProviderId& provider) {
  return std::string(kCreateOnlyAtomicPrefix) + provider.to_string();
}

std::string health_message_key(const ProviderId& provider) {
  return std::string(app::providers::kHealthMessagePrefix) + provider.to_string();
}

}  // namespace

// The caller decides whether this is the first provider; nothing here counts rows. A failed insert
// keeps its own error, unlike the functions built on all_or_nothing, and if setting the primary
// fails the insert is undone with it.
Result<void> insert_transaction(core::db::Db& db, const core::db::ProviderRow& row, bool first,
                                std::int64_t now) {
  return core::db::with_transaction(db, [&]() -> Result<void> {
    TRY(core::db::insert_provider(db, row));
    if (!first) return {};
    // The first provider is the only one of its drive: it becomes primary and the default.
    return map_error(core::db::set_primary_provider(db, row.drive_id, row.id, now),
                     DriveError::internal("provider:set_default"));
  });
}

Result<void> delete_transaction(core::db::Db& db, const DriveId& drive, const ProviderId& provider,
                                const std::optional<std::string>& credential, std::int64_t now) {
  return all_or_nothing(db, "provider:delete", [&]() -> Result<void> {
    TRY(core::db::delete_provider(db, drive, provider));
    TRY(core::db::delete_setting(db, drive, verdict_key(provider)));
    TRY(core::db::delete_setting(db, drive, health_message_key(provider)));
    if (credential) {
      // The credential store is outside the database and cannot join the transaction, so only the
      // intent is recorded. remove_leftover_credentials acts on it later, when the deleted row no
      // longer counts as a user.
      const std::string key =
          std::string(app::providers::kRemovedCredentialPrefix) + provider.to_string();
      // Dumped as JSON, so the reference abc is stored with its quotes. The reader accepts only a
      // JSON string.
      TRY(core::db::put_setting(db, drive, key, nlohmann::json(*credential).dump(), std::nullopt,
                                now));
    }
    return {};
  });
}

Result<void> set_primary_transaction(core::db::Db& db, const DriveId& drive,
                                     const ProviderId& provider, std::int64_t now) {
  return all_or_nothing(db, "provider:set_primary", [&]() -> Result<void> {
    return core::db::set_primary_provider(db, drive, provider, now);
  });
}

Result<void> record_health(core::db::Db& db, const DriveId& drive, const ProviderId& provider,
                           const dto::ProviderHealthDto& health) {
  TRY(core::db::record_provider_health(db, provider, contracts::enums::as_str(health.status),
                                       health.checked_at));
  const std::string key = health_message_key(provider);
  // A check without a message deletes the earlier one, or an old failure text would stay beside a
  // new healthy status.
  if (!health.message) {
    TRY(core::db::delete_setting(db, drive, key));
  } else {
    // Message text can come from a provider and need not be UTF-8. The replace handler swaps bad
    // bytes for a replacement character where the default would throw.
    TRY(core::db::put_setting(db, drive, key,
                              nlohmann::json(*health.message)
                                  .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                              std::nullopt, health.checked_at));
  }
  // Tests whether a verdict exists, not its value: false is still written, while a check that
  // reached no verdict leaves the earlier one standing.
  if (!health.create_only_atomic) return {};
  return core::db::put_setting(db, drive, verdict_key(provider),
                               std::string(*health.create_only_atomic ? "true" : "false"),
                               std::nullopt, health.checked_at);
}

// Three answers: true, false, or nothing when no verdict is stored or the text is neither of the
// two words record_health writes.
Result<std::optional<bool>> create_only_atomic(core::db::Db& db, const DriveId& drive,
                                               const ProviderId& provider) {
  const auto stored = TRY(core::db::get_setting(db, drive, verdict_key(provider)));
  if (!stored || !stored->value_json) return std::nullopt;
  if (*stored->value_json == "true") return true;
  if (*stored->value_json == "false") return false;
  return std::nullopt;
}

dto::ProviderHealthDto health_of(const provider_api::Result<provider_api::HealthReport>& outcome,
                                 std::int64_t checked_at) {
  dto::ProviderHealthDto out;
  out.checked_at = checked_at;
  if (outcome) {
    // Both are required, so storage that answers but refuses writes is reported as unreachable
    // too.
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
  // The error code serves as the message. create_only_atomic is not set on this path, so a failed
  // check does not overwrite a stored verdict.
  out.message = std::string(outcome.error().code());
  return out;
}

}  // namespace tamblorix::app::handlers::providers
