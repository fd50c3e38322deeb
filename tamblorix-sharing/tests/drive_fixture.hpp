#pragma once

// A real drive per test: the core's UnlockedDrive, a catalogue file in a temporary folder with a
// drive made by drive creation at the lowest key-derivation cost and unlocked with its
// passphrase, so every key, row and seal is the one the drive core makes. Rows are added with
// the core tests' builders.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/sharing/store_rows.hpp"
#include "test_support.hpp"

namespace tamblorix::sharing::testing {

using contracts::enums::NodeType;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using contracts::ids::VersionId;

class DriveTest : public ::testing::Test {
 protected:
  core::db::Db& db() { return drive_.db(); }
  const core::lifecycle::DriveSession& session() const { return drive_.session(); }
  const crypto::hierarchy::DriveKeyring& keyring() const { return session().keyring(); }

  // A node with a real node key and sealed name, updated at `updated_at`.
  core::db::NodeRow add_node(std::optional<NodeId> parent, NodeType type,
                             std::string_view name = "item", std::int64_t updated_at = 100) {
    auto row = core::testing::sealed_node_row(session(), parent, type, name, updated_at);
    EXPECT_TRUE(core::db::insert_node(db(), row));
    return row;
  }

  // A version of `node` with a real content key, made its current version.
  core::db::VersionRow add_current_version(const core::db::NodeRow& node,
                                           std::int64_t size_bytes = 10) {
    auto row = core::testing::version_row(node.id, 1);
    row.size_bytes = size_bytes;
    row.is_current = true;
    row.content_key_wrapped =
        must(keyring().new_content_key(node.id.to_string(), row.id.to_string()),
             "making a content key")
            .wrapped;
    EXPECT_TRUE(core::db::insert_file_version(db(), row));
    EXPECT_TRUE(core::db::set_node_current_version(db(), node.id, row.id, 100));
    return row;
  }

  // A pending share of `node` with only the required columns set.
  store_rows::ShareRow add_share(const NodeId& node, std::int64_t created_at = 100) {
    store_rows::ShareRow row{.id = ShareId::generate(),
                             .drive_id = drive_id_,
                             .node_id = node,
                             .created_at = created_at};
    EXPECT_TRUE(store_rows::insert_share(db(), row));
    return row;
  }

  // Runs SQL that a test uses to set up or damage rows; fails the test when it fails.
  void sql(const std::string& text) {
    auto done = db().execute_batch(text);
    ASSERT_TRUE(done) << text << ": " << done.error().detail();
  }

  core::testing::UnlockedDrive drive_;
  const contracts::ids::DriveId drive_id_ = drive_.id();
  const NodeId root_ = drive_.root();
};

}  // namespace tamblorix::sharing::testing
