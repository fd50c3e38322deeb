#pragma once

// The data objects that carry the result of one operation (drive status, settings, sync status
// and report, import, backup, restore and recovery results, pairing offer, invitation,
// revocation, share lists, audit verification, passphrase strength), the lock-state event
// payload, and the readers of the two structured command arguments (versionRetention, mode).
// The wire rules of dto.hpp hold; each integer keeps the width of its member.

#include <array>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/app/dto.hpp"

namespace tamblorix::app::dto {

enum class SyncStatusState : std::uint8_t { kIdle, kSyncing, kOffline, kError, kDisabled };
enum class BackupModeDto : std::uint8_t { kFull, kMetadataOnly };

struct DriveStatusDto {
  bool exists = false;
  bool unlocked = false;
  std::optional<contracts::ids::DriveId> drive_id{};
  std::optional<std::string> display_name{};
  std::int64_t lock_timeout_seconds = 0;
  bool sync_enabled = false;
  std::int64_t storage_used_bytes = 0;
  std::int64_t cache_used_bytes = 0;
  std::int64_t cache_limit_bytes = 0;
};

struct VersionRetentionDto {
  std::uint32_t keep_last = 0;
  std::uint32_t keep_daily_days = 0;
  std::uint32_t keep_weekly_weeks = 0;

  friend bool operator==(const VersionRetentionDto&, const VersionRetentionDto&) = default;
};

struct SettingsDto {
  std::int64_t lock_timeout_seconds = 0;
  std::int64_t trash_retention_days = 0;
  VersionRetentionDto version_retention{};
  std::int64_t cache_limit_bytes = 0;
  bool sync_enabled = false;
  std::uint32_t upload_slots = 0;
  std::uint32_t download_slots = 0;
};

// Entries of another device that the provider holds back below its signed head: none of that
// device's changes after the first one missing can reach this device.
struct JournalGapDto {
  std::string device_id;
  std::uint64_t missing = 0;  // entries from the first one missing up to the device's head
  std::int64_t since = 0;     // unix seconds when the gap was first found

  friend bool operator==(const JournalGapDto&, const JournalGapDto&) = default;
};

// Also the payload of "sync://status".
struct SyncStatusDto {
  SyncStatusState state = SyncStatusState::kIdle;
  std::optional<std::int64_t> last_sync_at{};  // absent before the first sync pass
  std::int64_t pending_uploads = 0;
  std::int64_t pending_downloads = 0;
  std::int64_t conflicts = 0;
  std::int64_t integrity_failures = 0;  // refused entries and failed integrity checks, ever
  // What the next sync pass will warn of (the codes of sync::engine's warnings).
  std::vector<std::string> warnings{};
  std::vector<JournalGapDto> journal_gaps{};  // by device id
};

struct SyncReportDto {
  std::uint64_t pulled = 0;
  std::uint64_t applied = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t pushed = 0;
  std::uint64_t integrity_failures = 0;
  std::vector<std::string> warnings{};  // the codes of the pass's warnings
};

// The payload of "lock://state".
struct LockStateDto {
  bool unlocked = false;
};

// One file an import left out, and why: the path as given, the error's code and detail, and the
// words of the message table for them.
struct ImportFailureDto {
  std::string path{};
  std::string code{};
  std::string detail{};
  std::string message{};
};

struct ImportResultDto {
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  // The new files, in the order of the paths, so that the window can follow their uploads.
  std::vector<contracts::ids::NodeId> node_ids{};
  std::vector<ImportFailureDto> failures{};  // one per failed file, in the order given
};

struct NodeListDto {
  std::vector<ListedNodeDto> entries{};
  std::uint64_t undecryptable = 0;  // children left out because their names did not open
};

struct PairingOfferDto {
  std::string qr_payload{};
  std::string phrase{};
  std::int64_t expires_at = 0;
};

struct InvitationDto {
  std::string invitation_json{};
};

struct RevokeResultDto {
  contracts::ids::ShareId share_id{};
  std::vector<std::string> cuts{};
  std::vector<std::string> cannot_undo{};
  bool rotation_required = false;
};

struct SharesListDto {
  std::vector<ShareDto> by_me{};
  std::vector<ShareDto> with_me{};
};

struct BackupResultDto {
  std::string archive_path{};
  std::uint64_t size_bytes = 0;
  std::int64_t created_at = 0;
};

struct RestoreResultDto {
  BackupModeDto mode = BackupModeDto::kFull;
  std::uint64_t nodes_restored = 0;
  std::uint64_t versions_restored = 0;
  std::uint64_t objects_verified = 0;
  std::vector<std::string> warnings{};
};

struct RecoveryResultDto {
  std::string dest_path{};
  std::int64_t created_at = 0;
};

struct AuditVerifyDto {
  bool valid = false;
  std::uint64_t checked_entries = 0;
  std::optional<core::db::AuditEventId> broken_at_id{};
  std::string message{};
};

struct PassphraseStrengthDto {
  std::uint8_t score = 0;  // 0 to 4
  std::optional<std::string> warning{};
  std::vector<std::string> suggestions{};
};

[[nodiscard]] Json to_json(const DriveStatusDto& value);
[[nodiscard]] Json to_json(const VersionRetentionDto& value);
[[nodiscard]] Json to_json(const SettingsDto& value);
[[nodiscard]] Json to_json(const SyncStatusDto& value);
[[nodiscard]] Json to_json(const SyncReportDto& value);
[[nodiscard]] Json to_json(const LockStateDto& value);
[[nodiscard]] Json to_json(const ImportResultDto& value);
[[nodiscard]] Json to_json(const NodeListDto& value);
// json_text::compact(to_json(value)), written straight out: a folder of ten thousand children
// would otherwise build ten thousand objects of values first.
[[nodiscard]] std::string compact_text(const NodeListDto& value);
[[nodiscard]] Json to_json(const PairingOfferDto& value);
[[nodiscard]] Json to_json(const InvitationDto& value);
[[nodiscard]] Json to_json(const RevokeResultDto& value);
[[nodiscard]] Json to_json(const SharesListDto& value);
[[nodiscard]] Json to_json(const BackupResultDto& value);
[[nodiscard]] Json to_json(const RestoreResultDto& value);
[[nodiscard]] Json to_json(const RecoveryResultDto& value);
[[nodiscard]] Json to_json(const AuditVerifyDto& value);
[[nodiscard]] Json to_json(const PassphraseStrengthDto& value);

// The argument versionRetention: an object read by member name (keepLast, keepDailyDays,
// keepWeeklyWeeks required, others ignored; the first missing one is reported) or an array of
// exactly three numbers in that order. Each number must be written without fraction or exponent
// and lie in 0..4294967295. The error is the reason text of the shell's refusal. The caller
// treats a missing or null argument as no policy before calling this.
[[nodiscard]] std::expected<VersionRetentionDto, std::string> read_version_retention(
    const nlohmann::json& value);

// The argument mode: exactly the text "full" or "metadata_only".
[[nodiscard]] std::expected<BackupModeDto, std::string> read_backup_mode(
    const nlohmann::json& value);

}  // namespace tamblorix::app::dto

template <>
struct tamblorix::contracts::enums::EnumInfo<tamblorix::app::dto::SyncStatusState> {
  static constexpr std::string_view kName = "SyncStatusState";
  static constexpr std::array<std::string_view, 5> kTexts = {"idle", "syncing", "offline", "error",
                                                             "disabled"};
};

template <>
struct tamblorix::contracts::enums::EnumInfo<tamblorix::app::dto::BackupModeDto> {
  static constexpr std::string_view kName = "BackupModeDto";
  static constexpr std::array<std::string_view, 2> kTexts = {"full", "metadata_only"};
};
