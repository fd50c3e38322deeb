/*
 * Stores node rows in a test catalogue and checks which of them token search and the recent list
 * return, in what order and up to what limit. Tokens go in as raw bytes and update times are
 * picked per row, so the expected orders follow from the numbers. The last case makes the search
 * statement fail to compile and reads the error.
 */
#include "tamblorix/core/node_search.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tamblorix/core/node_records.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::NodeType;
using contracts::error::ErrorKind;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using ::testing::ElementsAre;

class NodeSearch : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
    root_ = add_node(drive_, std::nullopt, "", 900);
  }

  NodeId add_node(const DriveId& drive, std::optional<NodeId> parent, const std::string& token,
                  std::int64_t updated_at) {
    NodeRow row = testing::node_row(drive, parent, NodeType::kFile, updated_at);
    // An empty token leaves the column unset, which is how the roots are stored.
    if (!token.empty()) row.name_search_token = testing::bytes(token);
    EXPECT_TRUE(insert_node(db(), row));
    return row.id;
  }

  DriveId drive_;
  NodeId root_;
};

TEST_F(NodeSearch, OnlyLiveNodesOfTheDriveNewestFirstUpToTheLimit) {
  const NodeId old_match = add_node(drive_, root_, "token-a", 100);
  const NodeId new_match = add_node(drive_, root_, "token-a", 300);
  const NodeId other_name = add_node(drive_, root_, "token-b", 200);
  // The rows that must stay out carry later times (400, 500, 600, and 900 for the root), so one
  // that slipped into a result would come first and fail even the shortest limit.
  const NodeId trashed = add_node(drive_, root_, "token-a", 400);
  const NodeId deleted = add_node(drive_, root_, "token-a", 500);
  ASSERT_TRUE(set_node_trashed(db(), trashed, 400, 400));
  ASSERT_TRUE(set_node_deleted(db(), deleted, 500));
  const DriveId other_drive = add_drive().id;
  const NodeId other_root = add_node(other_drive, std::nullopt, "", 100);
  add_node(other_drive, other_root, "token-a", 600);
  const auto token = testing::bytes("token-a");

  EXPECT_THAT(find_nodes_by_token(db(), drive_, token, 10).value(),
              ElementsAre(new_match, old_match));
  EXPECT_THAT(find_nodes_by_token(db(), drive_, token, 1).value(), ElementsAre(new_match));
  // The root folder is the drive itself, not one of its items.
  EXPECT_THAT(recent_nodes(db(), drive_, 10).value(),
              ElementsAre(new_match, other_name, old_match));
  EXPECT_THAT(recent_nodes(db(), drive_, 2).value(), ElementsAre(new_match, other_name));
}

TEST_F(NodeSearch, AStatementThatDoesNotCompileIsInternalSearchPrepare) {
  // The table stays but the column the search names is gone, so SQLite rejects the statement while
  // preparing it, before it can run.
  sql("ALTER TABLE nodes RENAME COLUMN name_search_token TO renamed_token");

  auto found = find_nodes_by_token(db(), drive_, testing::bytes("token-a"), 10);

  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ErrorKind::kInternal);
  EXPECT_EQ(found.error().detail(), "search:prepare");
}

}  // namespace
}  // namespace tamblorix::core::db
