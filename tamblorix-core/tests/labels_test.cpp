// Golden vectors: each freezes a fixed text by its effect on rows already written. If one of
// these fails, a label or the hash layout changed and no existing audit chain verifies any more.
#include "tamblorix/core/labels.hpp"

#include <gtest/gtest.h>

#include "hex.hpp"
#include "tamblorix/core/audit.hpp"
#include "tamblorix/core/nodes.hpp"
#include "test_support.hpp"

namespace tamblorix::core::labels {
namespace {

using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using crypto::testing::to_hex;
using db::AuditEventId;

template <class IdType>
IdType id(std::string_view text) {
  return must(IdType::parse(text), "parsing a fixed id");
}

TEST(Labels, TextsAreFrozen) {
  EXPECT_EQ(kAuditHashContext, "tamblorix/audit/event/v1");
  EXPECT_EQ(kAuditDetailsPurpose, "tamblorix/audit/details/v1");
  EXPECT_EQ(kNodeNamePurpose, "tamblorix/node/name/v1");
  EXPECT_EQ(kDriveNamePurpose, "tamblorix/drive/name/v1");
  EXPECT_EQ(kExportFoldersPurpose, "tamblorix/export/folders/v1");
}

TEST(Labels, NodeNameAssociatedDataIsFrozen) {
  EXPECT_EQ(nodes::name_aad(id<DriveId>("00000000-0000-4000-8000-000000000002"),
                            id<NodeId>("00000000-0000-4000-8000-000000000003"))
                .text(),
            "tamblorix/aad/v1.0|tamblorix/node/name/v1"
            "|drive=00000000-0000-4000-8000-000000000002"
            "|node=00000000-0000-4000-8000-000000000003");
}

// The first row's hash input starts with the length-prefixed label itself:
// 00000018 "tamblorix/audit/event/v1" 00000024 "00000000-0000-4000-8000-000000000001" ...
TEST(Labels, EventHashOfAFirstRowIsFrozen) {
  const db::AuditRow row{.id = id<AuditEventId>("00000000-0000-4000-8000-000000000001"),
                         .drive_id = id<DriveId>("00000000-0000-4000-8000-000000000002"),
                         .event_type = "drive_created",
                         .severity = "info",
                         .node_id = id<NodeId>("00000000-0000-4000-8000-000000000003"),
                         .summary = "drive created",
                         .created_at = 1700000000};
  EXPECT_EQ(to_hex(audit::event_hash(row)),
            "eb181847ea4b56950d27bba2f781aea7aa9ce2623cb9e12853db7a9e4340d620");
}

// Every field filled, a previous hash before the parts and a time before 1970.
TEST(Labels, EventHashOfAChainedRowIsFrozen) {
  db::Bytes details(40);
  for (std::size_t i = 0; i < details.size(); ++i) details[i] = static_cast<std::uint8_t>(i);
  const db::AuditRow row{.id = id<AuditEventId>("00000000-0000-4000-8000-000000000004"),
                         .drive_id = id<DriveId>("00000000-0000-4000-8000-000000000002"),
                         .event_type = "file_imported",
                         .severity = "warning",
                         .device_id = id<DeviceId>("00000000-0000-4000-8000-000000000005"),
                         .node_id = id<NodeId>("00000000-0000-4000-8000-000000000006"),
                         .share_id = id<ShareId>("00000000-0000-4000-8000-000000000007"),
                         .summary = "file imported",
                         .details_encrypted = details,
                         .previous_event_hash = db::Bytes(32, 0x11),
                         .created_at = -1};
  EXPECT_EQ(to_hex(audit::event_hash(row)),
            "cf8a847bbfa62afd8808ce29f669088847bb440afdd4df507e10b7460d3aa6ec");
}

}  // namespace
}  // namespace tamblorix::core::labels
