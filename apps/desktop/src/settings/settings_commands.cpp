/*
 * Answers the settings and audit log commands against the open drive's catalogue. Each handler
 * does its catalogue work in a lambda given to with_drive with Need::kUnlocked, and returns JSON
 * or the error that TRY passes up. A settings change goes through validation, a merge over the
 * stored values, a transaction, and then updates to the running application, in that order. Audit
 * reads are either a page of events or a verdict on the whole chain. The append functions at the
 * end tie command names and argument types to these handlers, so the names there must match the
 * ones the handlers read.
 */
#include "settings/settings_commands.hpp"

#include <algorithm>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/handlers/settings.hpp"
#include "tamblorix/app/sync_glue.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/audit_records.hpp"
#include "toolbox/session.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using error::CmdError;
using error::CmdResult;
namespace settings = handlers::settings;

// Inclusive upper bound on one page: 1000 is accepted, 1001 is refused.
inline constexpr std::int64_t kMaxAuditPage = 1000;

awaitable<CmdResult<Json>> settings_get(Call& call) {
  co_return co_await with_drive(call, Need::kUnlocked, [](state::Drive& drive) -> CmdResult<Json> {
    return dto::to_json(TRY(settings::settings_of(drive.catalogue, drive.id)));
  });
}

awaitable<CmdResult<Json>> settings_set(Call& call) {
  const auto& args = call.args();
  // The values are matched to fields by position, so their order must follow the declaration of
  // Change; swapping two of the same type would still compile. An argument the caller left out
  // arrives as an empty optional.
  const settings::Change change{
      args.get_optional<std::int64_t>("lockTimeoutSeconds"),
      args.get_optional<std::int64_t>("trashRetentionDays"),
      args.get_optional<dto::VersionRetentionDto>("versionRetention"),
      args.get_optional<std::int64_t>("cacheLimitBytes"),
      args.get_optional<bool>("syncEnabled"),
      args.get_optional<std::uint32_t>("uploadSlots"),
      args.get_optional<std::uint32_t>("downloadSlots"),
  };
  // Runs before with_drive, so a refused value returns without touching the drive.
  CO_TRY(settings::validate(change));
  state::AppState& app = call.app();
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    const std::int64_t now = app.now();
    // Kept apart from the merged values because the test below needs the old sync_enabled to see a
    // switch from off to on.
    const dto::SettingsDto current = TRY(settings::settings_of(drive.catalogue, drive.id));
    const dto::SettingsDto merged = settings::merge(current, change);
    TRY(settings::update_transaction(drive.catalogue, drive.id, merged, now));
    // Reached only once the transaction has succeeded, so a failed write leaves the running lock
    // timeout as it was.
    app.set_lock_timeout(merged.lock_timeout_seconds);
    // The reply is read back from the catalogue, so the caller sees what was stored, not what was
    // asked for.
    const dto::SettingsDto stored = TRY(settings::settings_of(drive.catalogue, drive.id));
    // Syncing switched on: what was imported while it was off is queued now.
    if (merged.sync_enabled && !current.sync_enabled) sync_glue::queue_missing_uploads(app, drive);
    sync_glue::emit_status(app, drive);
    return dto::to_json(stored);
  });
}

dto::AuditEventDto audit_dto(const core::db::AuditRow& row) {
  dto::AuditEventDto out;
  out.id = row.id;
  out.event_type = row.event_type;
  // A stored severity outside the four reads as the most cautious one rather than hiding the row.
  out.severity =
      contracts::error::severity_from_str(row.severity).value_or(error::Severity::kCritical);
  out.summary = row.summary;
  out.created_at = row.created_at;
  return out;
}

awaitable<CmdResult<Json>> audit_list(Call& call) {
  const auto limit = call.args().get<std::int64_t>("limit");
  if (limit < 1 || limit > kMaxAuditPage) {
    co_return std::unexpected(CmdError::invalid("limit:out_of_range"));
  }
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    auto rows = TRY(core::db::list_audit_events(drive.catalogue, drive.id));
    // Paging walks the catalogue's order backwards. If it lists a, b, c, d, a limit of 2 gives d,
    // c, and the same limit with beforeId c gives b, a.
    std::reverse(rows.begin(), rows.end());
    auto first = rows.begin();
    if (const auto before = call.args().get_optional<std::string>("beforeId")) {
      const auto id = core::db::AuditEventId::parse(*before);
      if (!id) return std::unexpected(CmdError::invalid("before_id:invalid"));
      const auto found = std::find_if(rows.begin(), rows.end(),
                                      [&](const core::db::AuditRow& row) { return row.id == *id; });
      if (found == rows.end()) return std::unexpected(CmdError::invalid("before_id:unknown"));
      // Starts just past the named event, so pages do not overlap; naming the last one gives an
      // empty array, not an error.
      first = std::next(found);
    }
    Json page = Json::array();
    // page.size() is unsigned and limit signed; cmp_less compares them by value without a sign
    // conversion.
    for (auto it = first; it != rows.end() && std::cmp_less(page.size(), limit); ++it) {
      page.push_back(dto::to_json(audit_dto(*it)));
    }
    return page;
  });
}

awaitable<CmdResult<Json>> audit_verify(Call& call) {
  co_return co_await with_drive(call, Need::kUnlocked, [&](state::Drive& drive) -> CmdResult<Json> {
    auto checked = core::audit::verify_chain(drive.catalogue, drive.id);
    dto::AuditVerifyDto result;
    if (checked) {
      result.valid = true;
      result.checked_entries = *checked;
      result.message =
          "All " + std::to_string(*checked) + " entries verified. The log has not been altered.";
      return dto::to_json(result);
    }
    // Only a broken chain is an answer about the log; a catalogue that cannot be read says
    // nothing about whether an entry was altered, so it is a failure of the command.
    const std::string& detail = checked.error().detail();
    // The result holds an error here, so TRY always returns it; only details starting with
    // "audit:" go on to the answer below.
    if (!detail.starts_with("audit:")) TRY(std::move(checked));
    result.valid = false;
    result.checked_entries = 0;
    result.message = "The audit log failed verification. An entry has been altered or removed.";
    // The text after the last colon is tried as the event id; when it does not parse, the verdict
    // goes out without one.
    if (const auto colon = detail.rfind(':'); colon != std::string::npos) {
      if (auto id = core::db::AuditEventId::parse(std::string_view(detail).substr(colon + 1))) {
        result.broken_at_id = *id;
      }
    }
    return dto::to_json(result);
  });
}

}  // namespace

void append_settings_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"settings_get", {}, SessionRule::kActive, settings_get});
  // The arguments marked true are the ones settings_set reads with get_optional, so a caller may
  // send only the settings it changes.
  rows.push_back({"settings_set",
                  {{"lockTimeoutSeconds", ArgType::kInt64, true},
                   {"trashRetentionDays", ArgType::kInt64, true},
                   {"versionRetention", ArgType::kVersionRetention, true},
                   {"cacheLimitBytes", ArgType::kInt64, true},
                   {"syncEnabled", ArgType::kBool, true},
                   {"uploadSlots", ArgType::kUint32, true},
                   {"downloadSlots", ArgType::kUint32, true}},
                  SessionRule::kActive,
                  settings_set});
}

void append_audit_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"audit_list",
                  {{"limit", ArgType::kInt64}, {"beforeId", ArgType::kText, true}},
                  SessionRule::kActive,
                  audit_list});
  rows.push_back({"audit_verify", {}, SessionRule::kActive, audit_verify});
}

}  // namespace tamblorix::app::commands
