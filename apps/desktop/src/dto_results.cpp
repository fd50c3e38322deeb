/*
 * Writes the results of commands as JSON and reads two kinds of command input back from it. Most
 * results go through put into an ordered object, with nested structs and lists converted by their
 * own to_json first. A node listing has a second route, compact_text, which builds the final text
 * directly through append_value, member and append_node, and has to stay in step with the Json
 * route. The readers return either a value or an error text that names what was found and what was
 * expected.
 */
#include "tamblorix/app/dto_results.hpp"

#include <charconv>
#include <limits>
#include <string_view>
#include <type_traits>

#include "dto_write.hpp"
#include "tamblorix/app/json_text.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::dto {

using detail::put;

Json to_json(const DriveStatusDto& value) {
  Json j = Json::object();
  put(j, "exists", value.exists);
  put(j, "unlocked", value.unlocked);
  put(j, "driveId", value.drive_id);
  put(j, "displayName", value.display_name);
  put(j, "lockTimeoutSeconds", value.lock_timeout_seconds);
  put(j, "syncEnabled", value.sync_enabled);
  put(j, "storageUsedBytes", value.storage_used_bytes);
  put(j, "cacheUsedBytes", value.cache_used_bytes);
  put(j, "cacheLimitBytes", value.cache_limit_bytes);
  return j;
}

Json to_json(const VersionRetentionDto& value) {
  Json j = Json::object();
  put(j, "keepLast", value.keep_last);
  put(j, "keepDailyDays", value.keep_daily_days);
  put(j, "keepWeeklyWeeks", value.keep_weekly_weeks);
  return j;
}

Json to_json(const SettingsDto& value) {
  Json j = Json::object();
  put(j, "lockTimeoutSeconds", value.lock_timeout_seconds);
  put(j, "trashRetentionDays", value.trash_retention_days);
  // put can only write values that Json itself can hold, besides enumerations and identifiers. A
  // nested struct therefore goes through its own to_json and is assigned by key.
  j["versionRetention"] = to_json(value.version_retention);
  put(j, "cacheLimitBytes", value.cache_limit_bytes);
  put(j, "syncEnabled", value.sync_enabled);
  put(j, "uploadSlots", value.upload_slots);
  put(j, "downloadSlots", value.download_slots);
  return j;
}

Json to_json(const SyncStatusDto& value) {
  Json j = Json::object();
  put(j, "state", value.state);
  put(j, "lastSyncAt", value.last_sync_at);
  put(j, "pendingUploads", value.pending_uploads);
  put(j, "pendingDownloads", value.pending_downloads);
  put(j, "conflicts", value.conflicts);
  put(j, "integrityFailures", value.integrity_failures);
  put(j, "warnings", value.warnings);
  // Starting from Json::array() makes an empty list come out as []. A default Json would stay null
  // when the loop adds nothing.
  Json gaps = Json::array();
  for (const auto& gap : value.journal_gaps) {
    Json one = Json::object();
    put(one, "deviceId", gap.device_id);
    put(one, "missing", gap.missing);
    put(one, "since", gap.since);
    gaps.push_back(std::move(one));
  }
  j["journalGaps"] = std::move(gaps);
  return j;
}

Json to_json(const SyncReportDto& value) {
  Json j = Json::object();
  put(j, "pulled", value.pulled);
  put(j, "applied", value.applied);
  put(j, "conflicts", value.conflicts);
  put(j, "pushed", value.pushed);
  put(j, "integrityFailures", value.integrity_failures);
  put(j, "warnings", value.warnings);
  return j;
}

Json to_json(const LockStateDto& value) {
  Json j = Json::object();
  put(j, "unlocked", value.unlocked);
  return j;
}

Json to_json(const ImportResultDto& value) {
  Json j = Json::object();
  put(j, "imported", value.imported);
  put(j, "failed", value.failed);
  Json nodes = Json::array();
  // push_back does not pass through put, so the identifier has to be made into text here.
  for (const auto& id : value.node_ids) nodes.push_back(id.to_string());
  j["nodeIds"] = std::move(nodes);
  Json failures = Json::array();
  for (const auto& failure : value.failures) {
    Json f = Json::object();
    put(f, "path", failure.path);
    put(f, "code", failure.code);
    put(f, "detail", failure.detail);
    put(f, "message", failure.message);
    failures.push_back(std::move(f));
  }
  j["failures"] = std::move(failures);
  return j;
}

Json to_json(const NodeListDto& value) {
  Json j = Json::object();
  j["entries"] = to_json_array(value.entries);
  put(j, "undecryptable", value.undecryptable);
  return j;
}

namespace {

// Writes the key with its quotes and colon, so id becomes "id":. The key is not escaped, so it
// must be a literal without quotes, backslashes or control characters.
void append_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

void append_value(std::string& out, std::string_view text) { json_text::append_string(out, text); }
// bool also satisfies the integer template below, but a plain function wins over a template on an
// equal match, so flags come out as true or false and not as 1 or 0. A const char* would land here
// as well, since pointer to bool beats the conversion to string_view; pass text as a string or
// string_view.
void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
// Takes whatever has a to_string. The text is copied between quotes without escaping, so this
// suits identifiers but not free text.
template <class Id>
  requires requires(const Id& id) { id.to_string(); }
void append_value(std::string& out, const Id& id) {
  out += '"';
  out += id.to_string();
  out += '"';
}
template <class Integer>
  requires std::is_integral_v<Integer>
void append_value(std::string& out, Integer value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room. It writes no terminating zero, hence the append by range.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}
template <class Enum>
  requires std::is_enum_v<Enum>
void append_value(std::string& out, Enum value) {
  json_text::append_string(out, contracts::enums::as_str(value));
}

// One member, preceded by a comma unless it is the first; an empty optional writes nothing.
template <class T>
void member(std::string& out, bool& first, std::string_view key, const T& value) {
  if constexpr (requires { value.has_value(); }) {
    // Returning before first is touched keeps the commas right: if the leading member is empty,
    // the next one written still counts as the first and gets no comma.
    if (!value) return;
    member(out, first, key, *value);
  } else {
    if (!first) out += ',';
    first = false;
    append_key(out, key);
    append_value(out, value);
  }
}

// The members of to_json(ListedNodeDto), in its order.
void append_node(std::string& out, const ListedNodeDto& node) {
  bool first = true;
  out += '{';
  member(out, first, "id", node.id);
  member(out, first, "nodeType", node.node_type);
  member(out, first, "name", node.name);
  member(out, first, "sizeBytes", node.size_bytes);
  member(out, first, "updatedAt", node.updated_at);
  member(out, first, "favourite", node.favourite);
  member(out, first, "pinnedOffline", node.pinned_offline);
  member(out, first, "syncState", node.sync_state);
  out += '}';
}

}  // namespace

// Gives the same members in the same order as to_json(NodeListDto), but without building a Json
// object for each child. The room set aside grows with the list: 1000 entries reserve 200,064
// bytes. An empty list still writes "entries":[].
std::string compact_text(const NodeListDto& value) {
  std::string out;
  // About what a child takes, so that the text is seldom moved while it grows.
  out.reserve(64 + value.entries.size() * 200);
  out += "{\"entries\":[";
  for (std::size_t i = 0; i < value.entries.size(); ++i) {
    if (i > 0) out += ',';
    append_node(out, value.entries[i]);
  }
  out += "],";
  // The comma after the array is already in the text above, so first starts out true again and
  // member adds none. This relies on undecryptable always being written; an empty optional here
  // would leave a comma before the closing brace.
  bool first = true;
  member(out, first, "undecryptable", value.undecryptable);
  out += '}';
  return out;
}

Json to_json(const PairingOfferDto& value) {
  Json j = Json::object();
  put(j, "qrPayload", value.qr_payload);
  put(j, "phrase", value.phrase);
  put(j, "expiresAt", value.expires_at);
  return j;
}

Json to_json(const InvitationDto& value) {
  Json j = Json::object();
  put(j, "invitationJson", value.invitation_json);
  return j;
}

Json to_json(const RevokeResultDto& value) {
  Json j = Json::object();
  put(j, "shareId", value.share_id);
  put(j, "cuts", value.cuts);
  put(j, "cannotUndo", value.cannot_undo);
  put(j, "rotationRequired", value.rotation_required);
  return j;
}

Json to_json(const SharesListDto& value) {
  Json j = Json::object();
  j["byMe"] = to_json_array(value.by_me);
  j["withMe"] = to_json_array(value.with_me);
  return j;
}

Json to_json(const BackupResultDto& value) {
  Json j = Json::object();
  put(j, "archivePath", value.archive_path);
  put(j, "sizeBytes", value.size_bytes);
  put(j, "createdAt", value.created_at);
  return j;
}

Json to_json(const RestoreResultDto& value) {
  Json j = Json::object();
  put(j, "mode", value.mode);
  put(j, "nodesRestored", value.nodes_restored);
  put(j, "versionsRestored", value.versions_restored);
  put(j, "objectsVerified", value.objects_verified);
  put(j, "warnings", value.warnings);
  return j;
}

Json to_json(const RecoveryResultDto& value) {
  Json j = Json::object();
  put(j, "destPath", value.dest_path);
  put(j, "createdAt", value.created_at);
  return j;
}

Json to_json(const AuditVerifyDto& value) {
  Json j = Json::object();
  put(j, "valid", value.valid);
  put(j, "checkedEntries", value.checked_entries);
  put(j, "brokenAtId", value.broken_at_id);
  put(j, "message", value.message);
  return j;
}

Json to_json(const PassphraseStrengthDto& value) {
  Json j = Json::object();
  put(j, "score", value.score);
  put(j, "warning", value.warning);
  put(j, "suggestions", value.suggestions);
  return j;
}

namespace {

// The order has to match the fields of VersionRetentionDto, because the numbers read by these
// names are handed over by position.
constexpr std::string_view kRetentionMembers[] = {"keepLast", "keepDailyDays", "keepWeeklyWeeks"};

// A JSON number written as a whole number (no fraction, no exponent) within u32.
std::expected<std::uint32_t, std::string> read_u32(const nlohmann::json& value) {
  // The parser stores a whole number without a minus sign as unsigned, so this is the normal path:
  // 4294967295 is accepted and 4294967296 is refused with its value in the message. This test has
  // to come first, since is_number_integer is true for unsigned numbers too.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected u32");
  }
  // Only numbers stored as signed get here, such as a parsed -1. A value built in code from a
  // plain int is stored as signed too, and is refused even when it is positive.
  if (value.is_number_integer()) {
    return std::unexpected("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) +
                           "`, expected u32");
  }
  // 30.0 ends up here as "invalid type: number, expected u32", as do strings, booleans and null.
  return std::unexpected(std::string("invalid type: ") + value.type_name() + ", expected u32");
}

}  // namespace

// Accepts an object with the three named members or an array of exactly three numbers in the same
// order: [10, 30, 12] means keepLast 10, keepDailyDays 30 and keepWeeklyWeeks 12. Further members
// of an object are ignored.
std::expected<VersionRetentionDto, std::string> read_version_retention(
    const nlohmann::json& value) {
  std::uint32_t numbers[3] = {};
  if (value.is_object()) {
    // Presence is checked for all three names before any number is read, so {"keepLast": "x"} is
    // reported as missing keepDailyDays, not as a wrong type. It also means that at() below cannot
    // throw. A member set to null counts as present and fails in read_u32.
    for (std::size_t i = 0; i < 3; ++i) {
      const auto member = value.find(std::string(kRetentionMembers[i]));
      if (member == value.end()) {
        return std::unexpected("missing field `" + std::string(kRetentionMembers[i]) + "`");
      }
    }
    for (std::size_t i = 0; i < 3; ++i) {
      auto n = TRY(read_u32(value.at(std::string(kRetentionMembers[i]))));
      numbers[i] = n;
    }
  } else if (value.is_array()) {
    if (value.size() != 3) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected 3 elements");
    }
    for (std::size_t i = 0; i < 3; ++i) {
      auto n = TRY(read_u32(value[i]));
      numbers[i] = n;
    }
  } else {
    return std::unexpected(std::string("invalid type: ") + value.type_name() +
                           ", expected struct VersionRetentionDto");
  }
  return VersionRetentionDto{numbers[0], numbers[1], numbers[2]};
}

std::expected<BackupModeDto, std::string> read_backup_mode(const nlohmann::json& value) {
  // This check has to precede get_ref, which throws on a value that is not a string, whereas
  // callers expect an error text.
  if (!value.is_string()) {
    return std::unexpected(std::string("invalid type: ") + value.type_name() +
                           ", expected \"full\" or \"metadata_only\"");
  }
  auto mode = contracts::enums::from_str<BackupModeDto>(value.get_ref<const std::string&>());
  if (!mode) {
    return std::unexpected("unknown variant `" + value.get<std::string>() +
                           "`, expected `full` or `metadata_only`");
  }
  return *mode;
}

}  // namespace tamblorix::app::dto
