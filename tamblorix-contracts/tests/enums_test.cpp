/*
 * Pins the text of every value in sixteen enumerations and checks that the conversions to and from
 * text agree. One template walks a hand-written list for each enumeration, taking the position in
 * the list as the enumerator's value, so a renamed text or a changed order fails. A second test
 * covers texts that must be refused and the exact message each refusal gives.
 */
#include "tamblorix/contracts/enums.hpp"

#include <gtest/gtest.h>

namespace tamblorix::contracts::enums {
namespace {

// `expected` must list the texts in declaration order, since the enumerators themselves are not
// named: for TrustState, "revoked" stands third and is compared with the value 2.
template <class E>
void expect_round_trip(std::initializer_list<std::string_view> expected) {
  // Comes before the loop because a list longer than the table would make as_str look up values
  // that have no text. A failed ASSERT leaves this helper only, so the test goes on with the next
  // enumeration.
  ASSERT_EQ(EnumInfo<E>::kTexts.size(), expected.size()) << EnumInfo<E>::kName;
  std::size_t i = 0;
  for (std::string_view text : expected) {
    // The cast uses the index before the increment, so the first text belongs to value 0.
    const auto value = static_cast<E>(i++);
    EXPECT_EQ(as_str(value), text);
    auto parsed = from_str<E>(text);
    // Must hold before the dereference below, which needs a parsed value.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value);
  }
}

// The lists repeat the texts instead of reading them from kTexts; otherwise an accidental change
// to a table would change both sides and pass.
TEST(Enums, EveryValueRoundTripsInDeclarationOrder) {
  expect_round_trip<ProviderType>({"local_folder", "webdav", "s3_compatible", "tamblorix_compatible", "test_memory"});
  expect_round_trip<TrustState>({"pending", "trusted", "revoked"});
  expect_round_trip<OperationType>({"node_created", "node_renamed", "node_moved", "node_copied", "version_added", "node_trashed", "node_restored", "node_deleted", "folder_shared", "share_revoked", "device_added", "device_revoked", "key_rotated", "provider_changed", "conflict_resolved"});
  expect_round_trip<ConflictType>({"concurrent_edit", "delete_vs_edit", "rename_divergence", "move_divergence", "name_collision", "shared_folder_drift", "missed_key_rotation", "revoked_device_write"});
  expect_round_trip<TransferDirection>({"upload", "download", "remote_delete", "remote_copy", "verification"});
  expect_round_trip<TransferStatus>({"queued", "running", "paused", "complete", "failed", "cancelled", "waiting_for_network", "waiting_for_unlock", "waiting_for_provider"});
  expect_round_trip<ResolutionType>({"kept_local", "kept_remote", "kept_both", "merged", "deleted_both"});
  expect_round_trip<ShareStatus>({"pending", "active", "expired", "revoked"});
  expect_round_trip<ShareType>({"direct_recipient", "trusted_device", "encrypted_link", "shared_folder"});
  expect_round_trip<SharePermission>({"view_only", "view_download", "edit", "upload_only", "manager"});
  expect_round_trip<LocalState>({"missing", "present", "verifying", "corrupt", "evicted"});
  expect_round_trip<RemoteState>({"not_uploaded", "uploading", "uploaded", "verified", "missing_remote", "tombstoned"});
  expect_round_trip<NodeType>({"file", "folder", "symlink_placeholder", "shared_mount", "conflict_copy"});
  expect_round_trip<SyncState>({"local_only", "queued", "uploading", "synced", "downloading", "remote_only", "conflicted", "error"});
  expect_round_trip<ChangeType>({"created", "modified", "restored", "renamed", "merged", "conflict_copy", "imported"});
  expect_round_trip<ObjectType>({"chunk", "manifest", "journal_entry", "journal_head", "drive_descriptor", "share_envelope", "backup_archive"});
}

// Matching is exact: a change of case, a space on either side, an empty text and a number are all
// refused, not normalised.
TEST(Enums, UnknownTextsFailWithTheInputUnchanged) {
  struct Case {
    std::string actual;
    std::string expected;
  };
  // The message is a fixed prefix plus the raw input, which is why " webdav" shows two spaces
  // after the colon: one from the prefix and one from the input.
  const Case cases[] = {
      {from_str<TransferStatus>("Queued").error(), "unknown TransferStatus: Queued"},
      {from_str<ProviderType>("S3_COMPATIBLE").error(), "unknown ProviderType: S3_COMPATIBLE"},
      {from_str<ProviderType>(" webdav").error(), "unknown ProviderType:  webdav"},
      {from_str<NodeType>("").error(), "unknown NodeType: "},
      {from_str<ShareStatus>("active ").error(), "unknown ShareStatus: active "},
      // A text of another enumeration is not accepted.
      {from_str<TrustState>("active").error(), "unknown TrustState: active"},
      {from_str<ChangeType>("0").error(), "unknown ChangeType: 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // Controls for the refusals above. "conflict_copy" belongs to both NodeType and ChangeType, so
  // the type asked for, not the text alone, decides what a text means.
  EXPECT_TRUE(from_str<ProviderType>("test_memory"));
  EXPECT_TRUE(from_str<NodeType>("conflict_copy"));
  EXPECT_TRUE(from_str<ChangeType>("conflict_copy"));
}

}  // namespace
}  // namespace tamblorix::contracts::enums
