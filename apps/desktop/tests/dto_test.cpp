/*
 * Checks the JSON text that the interface receives for the result objects, and the reading of two
 * kinds of argument. A table pairs built objects with golden files and compares them as exact
 * text; the same table, joined by default-built objects, is then searched for nulls. Further tests
 * cover lists, names that are not UTF-8, enumeration texts, and the listing writer that skips the
 * JSON tree and must agree with it. The last two read a version retention and a backup mode from
 * JSON, refusals included. Ids and times are constants, so the output is the same on each run.
 */
#include "tamblorix/app/dto.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "golden.hpp"
#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/dto_trust.hpp"
#include "tamblorix/app/json_text.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::dto {
namespace {

using contracts::enums::ObjectType;
using Json = nlohmann::ordered_json;

// Called while the namespace constants below are initialised, before main, so a text that does not
// parse is a problem for the whole program and not for a single test.
template <class Id>
Id id(std::string_view text) {
  return must(Id::parse(text), "parsing a fixed id");
}

// The ids all differ, so two swapped members, such as a node's id and its parent's, change the
// text. The golden files hold these same texts: changing an id here means changing it there too.
const auto kNode = id<contracts::ids::NodeId>("6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f");
const auto kParent = id<contracts::ids::NodeId>("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
const auto kVersion = id<contracts::ids::VersionId>("2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e");
const auto kVersion2 = id<contracts::ids::VersionId>("3c4d5e6f-7a8b-4c9d-ae0f-2a3b4c5d6e7f");
const auto kTransfer = id<contracts::ids::TransferId>("4d5e6f7a-8b9c-4dae-bf01-3b4c5d6e7f80");
const auto kConflict = id<contracts::ids::ConflictId>("5e6f7a8b-9cad-4ebf-8012-4c5d6e7f8091");
const auto kProvider = id<contracts::ids::ProviderId>("6f7a8b9c-adbe-4fc0-9123-5d6e7f8091a2");
const auto kDevice = id<contracts::ids::DeviceId>("7a8b9cad-becf-40d1-a234-6e7f8091a2b3");
const auto kShare = id<contracts::ids::ShareId>("8b9cadbe-cfd0-41e2-b345-7f8091a2b3c4");
const auto kAudit = id<core::db::AuditEventId>("9cadbecf-d0e1-42f3-8456-8091a2b3c4d5");
const auto kDrive = id<contracts::ids::DriveId>("adbecfd0-e1f2-4304-9567-91a2b3c4d5e6");

// A file with its optional members filled in. Other tests copy it and change one or two members,
// so what they see can be put down to that change. The two times differ by 100 seconds, which
// makes a mix-up of them visible.
const NodeDto kFile{.id = kNode,
                    .parent_id = kParent,
                    .node_type = NodeType::kFile,
                    .name = "Report 2024.PDF",
                    .size_bytes = 1048576,
                    .updated_at = 1700000100,
                    .created_at = 1700000000,
                    .favourite = true,
                    .sync_state = SyncState::kSynced,
                    .current_version_id = kVersion,
                    .mime_hint = "application/pdf"};

// kFile as a folder listing gives it.
const ListedNodeDto kListedFile{.id = kNode,
                                .node_type = NodeType::kFile,
                                .name = "Report 2024.PDF",
                                .size_bytes = 1048576,
                                .updated_at = 1700000100,
                                .favourite = true,
                                .sync_state = SyncState::kSynced};

// Type, permission and status are left at their defaults, so the golden files that use this share
// also pin those defaults. It appears twice in the table: alone and inside a list of shares.
const ShareDto kPendingShare{
    .id = kShare, .node_id = kNode, .node_name = "Report 2024.PDF", .created_at = 1700000000};

// One row of the golden table: the file's name below the "dto/" folder and the tree to compare
// with it.
struct Case {
  const char* file;
  // An ordered tree keeps its members in the order they were added. The plain nlohmann::json sorts
  // them by key, and the comparison could then say nothing about member order.
  Json written;
};

// Builds the rows anew on each call. Two tests use them: one compares each row with its file, the
// other looks for nulls.
std::vector<Case> cases() {
  // Designated initialisers must name members in the order the struct declares them, and a member
  // left out takes its default. Several types therefore appear twice, once well filled and once
  // with little set, so that both the written and the omitted form are fixed. Some numbers sit at
  // a limit: 4294967295 is the largest 32-bit unsigned value, and the largest 64-bit one,
  // 18446744073709551615, would come out wrong if it passed through a signed integer or a double.
  return {
      {"node_dto.file.json", to_json(kFile)},
      {"node_dto.root.json", to_json(NodeDto{.id = kParent,
                                             .node_type = NodeType::kFolder,
                                             .name = "/",
                                             .updated_at = 1700000000,
                                             .created_at = 1700000000})},
      {"version_dto.full.json", to_json(VersionDto{.id = kVersion,
                                                   .version_number = 3,
                                                   .size_bytes = 1048576,
                                                   .created_at = 1700000100,
                                                   .device_name = "linux device",
                                                   .change_type = ChangeType::kImported,
                                                   .is_current = true,
                                                   .comment = "before the edit"})},
      {"version_dto.minimal.json",
       to_json(VersionDto{.id = kVersion2, .version_number = 1, .created_at = 1700000000})},
      {"transfer_dto.failed.json", to_json(TransferDto{.id = kTransfer,
                                                       .status = TransferStatus::kFailed,
                                                       .priority = -5,
                                                       .bytes_total = 4194304,
                                                       .bytes_completed = 65536,
                                                       .retry_count = 3,
                                                       .last_error_code = "provider_unavailable",
                                                       .created_at = 1700000050,
                                                       .node_id = kNode,
                                                       .file_name = "holiday.mov",
                                                       .part = contracts::enums::ObjectType::kChunk,
                                                       .chunk_index = 1,
                                                       .chunk_count = 7})},
      {"transfer_dto.queued.json",
       to_json(TransferDto{.id = kTransfer,
                           .direction = TransferDirection::kRemoteDelete,
                           .created_at = 1700000050})},
      {"conflict_dto.resolved.json",
       to_json(ConflictDto{.id = kConflict,
                           .node_id = kNode,
                           .node_name = "notes.md",
                           .detected_at = 1700000200,
                           .local_version_id = kVersion,
                           .remote_version_id = kVersion2,
                           .resolved_at = 1700000300,
                           .resolution_type = ResolutionType::kKeptBoth})},
      {"conflict_dto.open.json",
       to_json(ConflictDto{.id = kConflict,
                           .node_id = kNode,
                           .node_name = "notes.md",
                           .conflict_type = ConflictType::kRevokedDeviceWrite,
                           .detected_at = 1700000200})},
      {"provider_dto.checked.json",
       to_json(ProviderDto{.id = kProvider,
                           .provider_type = ProviderType::kS3Compatible,
                           .display_name = "Office bucket",
                           .is_enabled = true,
                           .is_primary = true,
                           .last_health_status = HealthStatus::kAuthFailed,
                           .last_health_check_at = 1700000400,
                           .create_only_atomic = false,
                           .last_health_message = "s3 head-bucket responded with 403 Forbidden"})},
      {"provider_dto.unchecked.json",
       to_json(ProviderDto{.id = kProvider, .display_name = "USB disk"})},
      {"provider_health_dto.full.json",
       to_json(ProviderHealthDto{.status = HealthStatus::kUnreachable,
                                 .message = "connection refused",
                                 .checked_at = 1700000400,
                                 .create_only_atomic = true})},
      {"provider_health_dto.minimal.json", to_json(ProviderHealthDto{.checked_at = 1700000400})},
      {"device_dto.full.json", to_json(DeviceDto{.id = kDevice,
                                                 .display_name = "linux device",
                                                 .platform = "linux",
                                                 .trust_state = TrustState::kTrusted,
                                                 .is_self = true,
                                                 .approved_at = 1700000000,
                                                 .last_seen_at = 1700000500,
                                                 .fingerprint = "a1b2-c3d4-e5f6-0718"})},
      {"device_dto.minimal.json", to_json(DeviceDto{.id = kDevice,
                                                    .display_name = "laptop",
                                                    .platform = "macos",
                                                    .fingerprint = "a1b2-c3d4-e5f6-0718"})},
      {"share_dto.full.json", to_json(ShareDto{.id = kShare,
                                               .node_id = kParent,
                                               .node_name = "Holiday",
                                               .share_type = ShareType::kSharedFolder,
                                               .permission = SharePermission::kViewDownload,
                                               .status = ShareStatus::kRevoked,
                                               .created_at = 1700000000,
                                               .expires_at = 1800000000,
                                               .revoked_at = 1700000600})},
      {"share_dto.minimal.json", to_json(kPendingShare)},
      {"audit_event_dto.json", to_json(AuditEventDto{.id = kAudit,
                                                     .event_type = "sync_integrity_failure",
                                                     .severity = Severity::kCritical,
                                                     .summary = "integrity check failed",
                                                     .created_at = 1700000700})},
      {"drive_status_dto.open.json", to_json(DriveStatusDto{.exists = true,
                                                            .unlocked = true,
                                                            .drive_id = kDrive,
                                                            .display_name = "Family photos",
                                                            .lock_timeout_seconds = 900,
                                                            .sync_enabled = true,
                                                            .storage_used_bytes = 123456789,
                                                            .cache_used_bytes = 23456789,
                                                            .cache_limit_bytes = 10737418240})},
      {"drive_status_dto.none.json", to_json(DriveStatusDto{.lock_timeout_seconds = 900})},
      {"settings_dto.json", to_json(SettingsDto{.trash_retention_days = 30,
                                                .version_retention = {20, 30, 4294967295u},
                                                .cache_limit_bytes = 10737418240,
                                                .upload_slots = 3,
                                                .download_slots = 32})},
      {"sync_status_dto.full.json", to_json(SyncStatusDto{.state = SyncStatusState::kError,
                                                          .last_sync_at = 1700000800,
                                                          .pending_uploads = 4,
                                                          .pending_downloads = 1,
                                                          .conflicts = 2,
                                                          .integrity_failures = 1,
                                                          .warnings = {"create_only_not_atomic"},
                                                          .journal_gaps = {{.device_id = kDevice.to_string(),
                                                                            .missing = 3,
                                                                            .since = 1700000500}}})},
      {"sync_status_dto.never_synced.json",
       to_json(SyncStatusDto{.state = SyncStatusState::kDisabled})},
      {"sync_report_dto.json",
       to_json(SyncReportDto{.pulled = std::numeric_limits<std::uint64_t>::max(),
                             .applied = 12,
                             .conflicts = 1,
                             .pushed = 3,
                             .warnings = {"create_only_not_atomic"}})},
      {"lock_state_dto.json", to_json(LockStateDto{.unlocked = false})},
      {"import_result_dto.json",
       to_json(ImportResultDto{
           .imported = 9998,
           .failed = 2,
           .node_ids = {kNode, kParent},
           .failures = {{.path = "/home/a/ notes.txt",
                         .code = "invalid_input",
                         .detail = "name:outer_white_space",
                         .message = "A name cannot begin or end with a space."},
                        {.path = "/home/a/photos",
                         .code = "unsupported_file_operation",
                         .detail = "import:not_a_regular_file",
                         .message = "Folders and special files are not imported; only regular "
                                    "files are."}}})},
      {"node_list_dto.json", to_json(NodeListDto{.entries = {kListedFile}, .undecryptable = 1})},
      {"node_list_dto.empty.json", to_json(NodeListDto{})},
      {"pairing_offer_dto.json",
       to_json(PairingOfferDto{
           .qr_payload = R"({"v":1,"driveId":"adbecfd0-e1f2-4304-9567-91a2b3c4d5e6"})",
           .phrase = "amber-basil-cedar-delta-ember-fjord",
           .expires_at = 1700000300})},
      {"invitation_dto.json",
       to_json(InvitationDto{.invitation_json =
                                 R"({"v":1,"shareId":"8b9cadbe-cfd0-41e2-b345-7f8091a2b3c4"})"})},
      {"pairing_preview_dto.answers.json",
       to_json(PairingPreviewDto{.device_id = kDevice,
                                 .display_name = "Laptop",
                                 .platform = "linux",
                                 .fingerprint = "A1B2 C3D4 E5F6 0718 293A",
                                 .answers_offer = true})},
      {"pairing_preview_dto.other_offer.json",
       to_json(PairingPreviewDto{.device_id = kDevice,
                                 .display_name = "Victim's phone",
                                 .platform = "ios",
                                 .fingerprint = "A1B2 C3D4 E5F6 0718 293A",
                                 .offer_problem = "pairing:nonce_mismatch"})},
      {"invitation_preview_dto.full.json",
       to_json(InvitationPreviewDto{.share_id = kShare,
                                    .node_type = NodeType::kFolder,
                                    .permission = SharePermission::kViewDownload,
                                    .expires_at = 1700086400,
                                    .sender_device = kDevice,
                                    .sender_name = "linux device",
                                    .sender_fingerprint = "0F1E 2D3C 4B5A 6978 8796",
                                    .state = InvitationState::kAlreadyAccepted})},
      {"invitation_preview_dto.minimal.json",
       to_json(InvitationPreviewDto{.share_id = kShare,
                                    .sender_fingerprint = "0F1E 2D3C 4B5A 6978 8796"})},
      {"sharing_key_dto.json",
       to_json(SharingKeyDto{.public_key = "3p8sR1S4d0Q2Zz3l9bqkQm1xT0yH7uV4cNwE6aJ2fLk",
                             .fingerprint = "0F1E 2D3C 4B5A 6978 8796"})},
      {"revoke_result_dto.json",
       to_json(RevokeResultDto{.share_id = kShare,
                               .cuts = {"envelope removed from the provider"},
                               .rotation_required = true})},
      {"shares_list_dto.json", to_json(SharesListDto{.by_me = {kPendingShare}})},
      {"backup_result_dto.json",
       to_json(BackupResultDto{.archive_path = "/home/user/tamblorix-backup.txbak",
                               .size_bytes = 5242880,
                               .created_at = 1700000900})},
      {"restore_result_dto.json",
       to_json(RestoreResultDto{.mode = BackupModeDto::kMetadataOnly,
                                .nodes_restored = 42,
                                .versions_restored = 40,
                                .warnings = {"objects were not restored"}})},
      {"recovery_result_dto.json",
       to_json(RecoveryResultDto{.dest_path = "/home/user/tamblorix-recovery.txrec",
                                 .created_at = 1700000950})},
      {"audit_verify_dto.broken.json",
       to_json(AuditVerifyDto{.checked_entries = 17,
                              .broken_at_id = kAudit,
                              .message = "The audit log failed verification. An entry has "
                                         "been altered or removed."})},
      {"audit_verify_dto.valid.json",
       to_json(AuditVerifyDto{
           .valid = true, .checked_entries = 18, .message = "The audit log is intact."})},
      {"passphrase_strength_dto.full.json",
       to_json(PassphraseStrengthDto{
           .score = 1,
           .warning = "This is a very common password.",
           .suggestions = {"Add another word or two.", "Avoid common phrases."}})},
      {"passphrase_strength_dto.minimal.json", to_json(PassphraseStrengthDto{.score = 4})},
  };
}

// Member order, omissions and values, as compact text: exactly what the interface receives.
TEST(Dto, ObjectsMatchTheirGoldenFiles) {
  for (const Case& c : cases()) {
    // The comparison is of whole texts, so spacing counts as well as content. The file name is
    // added to the message because the loop goes on after a mismatch and several rows may fail in
    // one run.
    EXPECT_EQ(json_text::compact(c.written), testing::golden_text(std::string("dto/") + c.file))
        << c.file;
  }
}

// Searches depth first and stops at the first null: {"a":[1,null]} gives true by way of the array.
// An empty object or array gives false, and so does the string "null".
bool holds_null(const Json& value) {
  if (value.is_null()) return true;
  // The check is needed for the recursion to end. Iterating over a plain number, string or boolean
  // in this library yields that same value once, so without it the function would call itself
  // forever.
  if (value.is_structured()) {
    // For an object this visits the values and not the keys, so objects and arrays can share one
    // loop.
    for (const auto& item : value) {
      if (holds_null(item)) return true;
    }
  }
  return false;
}

// Objects built with every optional member empty still never carry a null.
TEST(Dto, NoMemberIsEverNull) {
  // The list is kept by hand: a new result type is checked in its default form only once it has
  // been added here.
  const Json defaults[] = {
      to_json(NodeDto{}),
      to_json(ListedNodeDto{}),
      to_json(VersionDto{}),
      to_json(TransferDto{}),
      to_json(ConflictDto{}),
      to_json(ProviderDto{}),
      to_json(ProviderHealthDto{}),
      to_json(DeviceDto{}),
      to_json(ShareDto{}),
      to_json(AuditEventDto{}),
      to_json(DriveStatusDto{}),
      to_json(SettingsDto{}),
      to_json(SyncStatusDto{}),
      to_json(SyncReportDto{}),
      to_json(LockStateDto{}),
      to_json(ImportResultDto{}),
      to_json(NodeListDto{}),
      to_json(PairingOfferDto{}),
      to_json(InvitationDto{}),
      to_json(RevokeResultDto{}),
      to_json(SharesListDto{}),
      to_json(BackupResultDto{}),
      to_json(RestoreResultDto{}),
      to_json(RecoveryResultDto{}),
      to_json(AuditVerifyDto{}),
      to_json(PassphraseStrengthDto{}),
      to_json(PairingPreviewDto{}),
      to_json(InvitationPreviewDto{}),
      to_json(SharingKeyDto{}),
  };
  // The dump shows the whole object, which is how the failing type can be recognised, as the array
  // carries no names.
  for (const Json& value : defaults) EXPECT_FALSE(holds_null(value)) << value.dump();
  // The filled rows reach what the defaults cannot: entries nested in lists, such as journal gaps
  // and import failures, are present only here.
  for (const Case& c : cases()) EXPECT_FALSE(holds_null(c.written)) << c.file;
}

// Two elements are enough to show both the order and the separator: the expected text is put
// together by hand as bracket, first, comma, second, bracket.
TEST(Dto, ListsKeepTheirOrder) {
  // Differs from the first in its name only, so a swap of the two would change the text.
  NodeDto second = kFile;
  second.name = "second";
  EXPECT_EQ(
      json_text::compact(to_json_array(std::vector<NodeDto>{kFile, second})),
      "[" + json_text::compact(to_json(kFile)) + "," + json_text::compact(to_json(second)) + "]");
}

// A name that is not UTF-8 (a damaged row, a hostile peer) cannot make a reply fail.
TEST(Dto, TextThatIsNotUtf8IsReplacedNotThrown) {
  // The bytes FF and FE occur nowhere in valid UTF-8, so this name cannot be written as it stands.
  NodeDto node = kFile;
  node.name = "bad\xff\xfe name";
  std::string text;
  // The library's own dump throws on invalid UTF-8 by default, so this holds only as long as the
  // compact writer asks for replacement.
  ASSERT_NO_THROW(text = json_text::compact(to_json(node)));
  // EF BF BD is U+FFFD, the replacement character. It is expected twice, once for each bad byte,
  // with the text on both sides intact.
  EXPECT_NE(text.find("\"name\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD name\""), std::string::npos) << text;
  EXPECT_NE(json_text::compact(to_json(NodeDto{.name = "h\xc3\xa9"})).find("h\xc3\xa9"),
            std::string::npos)
      << "valid UTF-8 stays as it is, not escaped";
}

// The listing's text is written without building its tree; it must be the tree's text exactly,
// whatever the names hold.
TEST(Dto, ListingTextIsTheTextOfItsTree) {
  std::vector<ListedNodeDto> nodes;
  for (const std::string name :
       {"plain", "quote \" and backslash \\", "tab\tnew line\ncarriage\r", "bell\x07 escape\x1b",
        "\x7f delete", "h\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80", "bad\xff\xfe name", "/"}) {
    ListedNodeDto node = kListedFile;
    node.name = name;
    nodes.push_back(node);
  }
  // Sets neither size, time nor sync state, so the two writers are also compared on members left
  // at their defaults.
  ListedNodeDto folder{
      .id = kParent, .node_type = NodeType::kFolder, .name = "Folder", .favourite = true};
  nodes.push_back(folder);
  // Covers signs and limits. The smallest 64-bit integer, -9223372036854775808, has no positive
  // counterpart in its type, so a writer that negated the number before printing its digits would
  // go wrong here.
  ListedNodeDto negative = kListedFile;
  negative.size_bytes = -1;
  negative.updated_at = std::numeric_limits<std::int64_t>::min();
  negative.pinned_offline = true;
  nodes.push_back(negative);
  // The empty listing checks the brackets with nothing between them, the single entry has no
  // separator, and the long one needs a comma between neighbours. The last count is the largest
  // unsigned 64-bit value.
  for (const NodeListDto& listing :
       {NodeListDto{}, NodeListDto{.entries = {kListedFile}, .undecryptable = 1},
        NodeListDto{.entries = nodes, .undecryptable = std::numeric_limits<std::uint64_t>::max()}}) {
    // The tree's text is the reference: a change to how a listing becomes JSON has to be made in
    // both writers, or this fails.
    EXPECT_EQ(compact_text(listing), json_text::compact(to_json(listing)));
    // Finished text can also be wrapped as a value and sent through the ordinary writer. It must
    // come out unchanged, neither put in quotes as a string nor escaped a second time.
    EXPECT_EQ(json_text::compact(json_text::prewritten(compact_text(listing))),
              compact_text(listing));
  }
}

// The texts are compared as whole arrays, so a changed spelling or a changed order fails even when
// the set of words is the same.
TEST(Dto, EnumerationTextsInDeclarationOrder) {
  using contracts::enums::EnumInfo;
  // The length is part of the array's type: a fifth status would stop this from compiling until
  // its text is added here.
  EXPECT_EQ(
      EnumInfo<HealthStatus>::kTexts,
      (std::array<std::string_view, 4>{"healthy", "unreachable", "auth_failed", "quota_exceeded"}));
  EXPECT_EQ(EnumInfo<SyncStatusState>::kTexts,
            (std::array<std::string_view, 5>{"idle", "syncing", "offline", "error", "disabled"}));
  EXPECT_EQ(EnumInfo<BackupModeDto>::kTexts,
            (std::array<std::string_view, 2>{"full", "metadata_only"}));
  // Matching is case-sensitive: "healthy" is a known text, while the capital makes this one
  // unknown.
  EXPECT_FALSE(contracts::enums::from_str<HealthStatus>("Healthy"));
}

// Two forms are accepted, an object with named members and an array of three numbers in the order
// keepLast, keepDailyDays, keepWeeklyWeeks. A refusal is checked down to its wording.
TEST(VersionRetentionArgument, ReadsObjectsAndTriples) {
  // Hides the golden table's type of the same name within this test.
  struct Case {
    const char* json;
    // Holds the expected value, or nothing when the input must be refused. The loop chooses its
    // branch by it.
    std::optional<VersionRetentionDto> read;
    // Used only by refused rows. The default lets accepted rows leave it out.
    const char* reason = "";
  };
  // Members may come in any order and unknown ones are ignored, whereas an array needs exactly
  // three elements. The accepted range runs from 0 to 4294967295, so -1 and 4294967296 each miss
  // it by one. 5.0 and 3e1 are refused although they are whole numbers, because the parser stores
  // them as floating point. Missing members are reported before wrong types: with "x" for
  // keepDailyDays and no keepWeeklyWeeks, the answer names the missing one. When two are missing,
  // as with keepWeeklyWeeks alone, keepLast is named first.
  const Case cases[] = {
      {R"({"keepLast":5,"keepDailyDays":30,"keepWeeklyWeeks":12})", VersionRetentionDto{5, 30, 12}},
      {R"([5,30,12])", VersionRetentionDto{5, 30, 12}},
      {R"({"keepWeeklyWeeks":12,"extra":"x","keepLast":0,"keepDailyDays":4294967295})",
       VersionRetentionDto{0, 4294967295u, 12}},
      {R"([5,30])", std::nullopt, "invalid length 2, expected 3 elements"},
      {R"([5,30,12,1])", std::nullopt, "invalid length 4, expected 3 elements"},
      {R"({"keepLast":-1,"keepDailyDays":30,"keepWeeklyWeeks":12})", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {R"({"keepLast":4294967296,"keepDailyDays":30,"keepWeeklyWeeks":12})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"keepLast":5.0,"keepDailyDays":30,"keepWeeklyWeeks":12})", std::nullopt,
       "invalid type: number, expected u32"},
      {R"([5,3e1,12])", std::nullopt, "invalid type: number, expected u32"},
      {R"({"keepLast":"5","keepDailyDays":30,"keepWeeklyWeeks":12})", std::nullopt,
       "invalid type: string, expected u32"},
      {R"({"keepWeeklyWeeks":1})", std::nullopt, "missing field `keepLast`"},
      {R"({"keepLast":1,"keepDailyDays":"x"})", std::nullopt, "missing field `keepWeeklyWeeks`"},
      {R"({"keepLast":1,"keepWeeklyWeeks":1})", std::nullopt, "missing field `keepDailyDays`"},
      {R"("5,30,12")", std::nullopt, "invalid type: string, expected struct VersionRetentionDto"},
  };
  for (const Case& c : cases) {
    // Each input must be valid JSON, since a parse error would throw here. What is under test is
    // how the parsed value is read.
    const auto read = read_version_retention(nlohmann::json::parse(c.json));
    if (c.read) {
      // The message is evaluated only when the check fails, and then there is an error to read.
      // Asking a successful result for its error would be undefined.
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.read) << c.json;
    } else {
      // An assertion and not an expectation, because the next line reads the error, which exists
      // only after a refusal. It also ends the test, so later rows do not run.
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error(), c.reason) << c.json;
    }
  }
}

// The accepted names are the two enumeration texts, spelled exactly so.
TEST(BackupModeArgument, ExactNamesOnly) {
  // The plain C++ string becomes a JSON string value directly and is not parsed, so it needs no
  // quotes of its own.
  EXPECT_EQ(read_backup_mode("full"), BackupModeDto::kFull);
  EXPECT_EQ(read_backup_mode("metadata_only"), BackupModeDto::kMetadataOnly);
  // These are JSON source texts, so the strings among them carry their own quotes. They differ
  // from a valid name by case, by a hyphen for the underscore or by being empty. The rest have the
  // wrong type: the number 1 is no substitute for the second mode, and a valid name inside an
  // array is not unwrapped.
  for (const char* refused :
       {R"("FULL")", R"("Full")", R"("metadata-only")", R"("")", "1", "null", R"(["full"])"}) {
    // Going on after a failure is harmless here, as the result is not used further, so one run can
    // report several wrongly accepted inputs.
    EXPECT_FALSE(read_backup_mode(nlohmann::json::parse(refused))) << refused;
  }
}

}  // namespace
}  // namespace tamblorix::app::dto
