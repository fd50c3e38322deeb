/*
 * Checks small catalogue queries on nodes, versions and drives: whether a node row exists, whether
 * a sibling already has a name token, whether a version number is taken, and the updates that
 * revive a node or set a drive's default provider. What matters is which rows count: existence and
 * version numbers include deleted rows, sibling tokens only live ones. Each test starts from one
 * drive with a root folder.
 */
#include "tamblorix/core/merge_records.hpp"

#include <gtest/gtest.h>

#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/node_records.hpp"
#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::NodeType;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ProviderId;
using testing::bytes;

class MergeRecords : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
    root_ = add_node(std::nullopt, NodeType::kFolder).id;
  }

  // Without a token the row stores none, so nodes added plainly cannot match a token query.
  NodeRow add_node(std::optional<NodeId> parent, NodeType type = NodeType::kFile,
                   std::optional<Bytes> token = std::nullopt) {
    NodeRow row = testing::node_row(drive_, parent, type);
    row.name_search_token = std::move(token);
    EXPECT_TRUE(insert_node(db(), row));
    return row;
  }

  NodeRow node(const NodeId& id) { return get_node(db(), id).value().value(); }

  // A query that fails is recorded as a test failure and then reads as false.
  bool sibling_has(const NodeId& parent, std::string_view token, const NodeId& except) {
    auto found = live_sibling_has_token(db(), drive_, parent, bytes(token), except);
    EXPECT_TRUE(found) << found.error().detail();
    return found && *found;
  }

  DriveId drive_;
  NodeId root_;
};

TEST_F(MergeRecords, NodeRowIsFoundInEveryStateAndWithoutDecoding) {
  const auto trashed = add_node(root_).id;
  const auto deleted = add_node(root_).id;
  ASSERT_TRUE(set_node_trashed(db(), trashed, 200, 200));
  ASSERT_TRUE(set_node_deleted(db(), deleted, 200));
  const auto damaged = add_node(root_).id;
  // Text where a blob belongs would make decoding the row fail; a query that asks only for
  // existence must not stumble over it.
  sql("UPDATE nodes SET name_encrypted = 'text' WHERE id = '" + damaged.to_string() + "'");

  for (const auto& id : {root_, trashed, deleted, damaged}) {
    EXPECT_EQ(has_node_row(db(), id), true) << id.to_string();
  }
  EXPECT_EQ(has_node_row(db(), NodeId::generate()), false);
}

TEST_F(MergeRecords, RevivingClearsTrashAndDeletionAndCountsARevision) {
  const auto id = add_node(root_).id;
  ASSERT_TRUE(set_node_trashed(db(), id, 200, 200));
  ASSERT_TRUE(set_node_deleted(db(), id, 210));
  // Read after both changes, so the revision already includes theirs and the revival has to add
  // exactly one.
  const auto before = node(id);
  ASSERT_TRUE(before.trashed_at && before.deleted_at);

  ASSERT_TRUE(revive_node(db(), id, 300));
  const auto after = node(id);
  EXPECT_EQ(after.trashed_at, std::nullopt);
  EXPECT_EQ(after.deleted_at, std::nullopt);
  EXPECT_EQ(after.updated_at, 300);
  EXPECT_EQ(after.revision, before.revision + 1);
  EXPECT_TRUE(revive_node(db(), NodeId::generate(), 300)) << "an unknown id is no error";
}

enum class Gone { kNo, kTrashed, kDeleted };

TEST_F(MergeRecords, OnlyALiveOtherChildOfTheSameParentWithTheTokenCounts) {
  const auto folder = add_node(root_, NodeType::kFolder).id;
  const auto self = add_node(root_, NodeType::kFile, bytes("tok")).id;
  EXPECT_FALSE(sibling_has(root_, "tok", self)) << "the node itself";

  // Each later case departs from the first in one respect, so a wrong answer points at the
  // condition that was missed. The query asks about root_ throughout, also when the sibling was
  // put under folder.
  const struct {
    const char* name;
    NodeId parent;
    const char* token;
    Gone gone;
    bool counts;
  } cases[] = {
      {"live sibling", root_, "tok", Gone::kNo, true},
      {"trashed sibling", root_, "tok", Gone::kTrashed, false},
      {"deleted sibling", root_, "tok", Gone::kDeleted, false},
      {"other token", root_, "other", Gone::kNo, false},
      {"other parent", folder, "tok", Gone::kNo, false},
  };
  for (const auto& c : cases) {
    const auto sibling = add_node(c.parent, NodeType::kFile, bytes(c.token)).id;
    if (c.gone == Gone::kTrashed) {
      ASSERT_TRUE(set_node_trashed(db(), sibling, 200, 200));
    } else if (c.gone == Gone::kDeleted) {
      ASSERT_TRUE(set_node_deleted(db(), sibling, 200));
    }
    EXPECT_EQ(sibling_has(root_, "tok", self), c.counts) << c.name;
    // Removed again so that a live sibling from one case cannot answer for the next.
    sql("DELETE FROM nodes WHERE id = '" + sibling.to_string() + "'");
  }
}

TEST_F(MergeRecords, VersionNumbersCountDeletedVersionsAndStayPerNode) {
  const auto file = add_node(root_).id;
  const auto other = add_node(root_).id;
  auto deleted = testing::version_row(file, 2);
  // Number 2 belongs to a deleted version and still counts as taken, because the row keeps its
  // number.
  deleted.deleted_at = 200;
  ASSERT_TRUE(insert_file_version(db(), testing::version_row(file, 1)));
  ASSERT_TRUE(insert_file_version(db(), deleted));

  EXPECT_EQ(version_number_taken(db(), file, 1), true);
  EXPECT_EQ(version_number_taken(db(), file, 2), true);
  EXPECT_EQ(version_number_taken(db(), file, 3), false);
  EXPECT_EQ(version_number_taken(db(), other, 1), false);
}

TEST_F(MergeRecords, DefaultProviderIsSetWithTheTime) {
  // No provider row exists for this id, and the column accepts it all the same.
  const auto provider = ProviderId::generate();
  const auto other = add_drive(100);
  ASSERT_TRUE(set_drive_default_provider(db(), drive_, provider, 400));

  const auto row = get_drive(db(), drive_).value().value();
  EXPECT_EQ(row.default_provider_id, provider);
  EXPECT_EQ(row.updated_at, 400);
  // The second drive must stay equal as a whole row, which shows that the update is limited to the
  // drive it names.
  EXPECT_EQ(get_drive(db(), other.id).value().value(), other);
  EXPECT_TRUE(set_drive_default_provider(db(), DriveId::generate(), provider, 400));
}

}  // namespace
}  // namespace tamblorix::core::db
