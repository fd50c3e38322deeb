/*
 * Checks the catalogue's node, version and chunk records: full round trips, listings, subtree
 * walks, trash and restore, and deleting a file's versions with their chunks. Nodes hang under one
 * another by parent_id, versions under a node and chunks under a version, so the tests insert from
 * the top down and foreign keys refuse a missing parent. Many of the updates also move a node's
 * revision or updated_at, which the tests read back. Some tests look at SQLite's query plans as
 * well, because a listing that reads the whole table returns the same rows as one that uses an
 * index.
 */
#include "tamblorix/core/node_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "test_support.hpp"

namespace tamblorix::core::db {
namespace {

using contracts::enums::ChangeType;
using contracts::enums::NodeType;
using contracts::enums::SyncState;
using contracts::error::ErrorKind;
using contracts::ids::DeviceId;
using contracts::ids::DriveId;
using contracts::ids::NodeId;
using contracts::ids::ObjectId;
using contracts::ids::VersionId;
using testing::bytes;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class NodeRecords : public testing::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    drive_ = add_drive().id;
  }

  // Returns the row as it was handed to insert_node, so a test can compare it whole with what is
  // read back.
  NodeRow add_node(std::optional<NodeId> parent, NodeType type = NodeType::kFolder,
                   std::int64_t updated_at = 100) {
    NodeRow row = testing::node_row(drive_, parent, type, updated_at);
    EXPECT_TRUE(insert_node(db(), row));
    return row;
  }

  // A missing row is recorded as a failure and comes back as an empty NodeRow, so the test's own
  // comparisons fail instead of an empty optional being dereferenced.
  NodeRow node(const NodeId& id) {
    auto row = get_node(db(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : NodeRow{};
  }

  VersionRow add_version(const NodeId& node, std::int64_t number) {
    VersionRow row = testing::version_row(node, number);
    EXPECT_TRUE(insert_file_version(db(), row));
    return row;
  }

  // Chunks share their sizes and hash and differ in version, index and object. The id is new each
  // time, so a repeated version and index is what makes two of them clash.
  ChunkRow add_chunk(const VersionId& version, std::int64_t index, const ObjectId& object) {
    ChunkRow row{.id = ChunkId::generate(),
                 .version_id = version,
                 .chunk_index = index,
                 .plaintext_size = 4,
                 .ciphertext_size = 44,
                 .ciphertext_hash = Bytes(32, 5),
                 .object_id = object,
                 .created_at = 100};
    EXPECT_TRUE(insert_file_chunk(db(), row));
    return row;
  }

  DriveId drive_;
};

TEST_F(NodeRecords, RowsRoundTripWithEveryColumn) {
  const NodeRow root = add_node(std::nullopt);
  // The columns get telling values, with times 10 to 14, so one that is dropped or swapped on the
  // way shows up in the comparison. The current version id has no version row behind it, which the
  // table accepts.
  NodeRow full{.id = NodeId::generate(),
               .drive_id = drive_,
               .parent_id = root.id,
               .node_type = NodeType::kFile,
               .name_encrypted = bytes("name"),
               .name_search_token = Bytes(32, 1),
               .meta_encrypted = bytes("meta"),
               .created_at = 10,
               .updated_at = 11,
               .accessed_at = 12,
               .trashed_at = 13,
               .deleted_at = 14,
               .current_version_id = VersionId::generate(),
               .favourite = true,
               .pinned_offline = true,
               .sync_state = SyncState::kConflicted,
               .metadata_key_wrapped = bytes("key"),
               .revision = 9};
  ASSERT_TRUE(insert_node(db(), full));
  EXPECT_EQ(node(full.id), full);
  EXPECT_EQ(node(root.id), root);

  // Stored first because parent_version_id has to refer to an existing version.
  const VersionRow parent = add_version(full.id, 1);
  VersionRow version{.id = VersionId::generate(),
                     .node_id = full.id,
                     .version_number = 2,
                     .size_bytes = 1 << 20,
                     .content_hash = Bytes(32, 2),
                     .manifest_object_id = ObjectId::generate(),
                     .content_key_wrapped = bytes("ck"),
                     .created_at = 20,
                     .device_id = DeviceId::generate(),
                     .parent_version_id = parent.id,
                     .change_type = ChangeType::kImported,
                     .comment_encrypted = bytes("comment"),
                     .is_current = true,
                     .deleted_at = 21};
  ASSERT_TRUE(insert_file_version(db(), version));
  auto read = get_file_version(db(), version.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, version);

  // Index 1 goes in before index 0, so the order checked below comes from chunk_index and not from
  // insertion.
  const ChunkRow second = add_chunk(version.id, 1, ObjectId::generate());
  ChunkRow first = add_chunk(version.id, 0, ObjectId::generate());
  auto chunks = chunks_for_version(db(), version.id);
  ASSERT_TRUE(chunks);
  EXPECT_THAT(*chunks, ElementsAre(first, second));

  // Not finding a row is a success with an empty optional; an error means that the query itself
  // failed.
  auto missing_node = get_node(db(), NodeId::generate());
  auto missing_version = get_file_version(db(), VersionId::generate());
  ASSERT_TRUE(missing_node && missing_version);
  EXPECT_FALSE(missing_node->has_value());
  EXPECT_FALSE(missing_version->has_value());

  first.id = ChunkId::generate();  // same (version, index)
  // With a new id the chunk clashes on version and index and not on its primary key, hence 2067,
  // SQLite's code for a unique constraint. The second version numbered 2 clashes below in the same
  // way, although the one holding that number is marked deleted.
  auto duplicate_chunk = insert_file_chunk(db(), first);
  ASSERT_FALSE(duplicate_chunk);
  EXPECT_EQ(duplicate_chunk.error().detail(), "db:sqlite:2067");
  VersionRow same_number = testing::version_row(full.id, 2);
  auto duplicate_number = insert_file_version(db(), same_number);
  ASSERT_FALSE(duplicate_number);
  EXPECT_EQ(duplicate_number.error().detail(), "db:sqlite:2067");
}

TEST_F(NodeRecords, TheRootIsTheEarliestParentlessFolderNotDeleted) {
  auto none = root_node_id(db(), drive_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::kDriveCorrupt);
  EXPECT_EQ(none.error().detail(), "drive:no_root_node");

  // The candidates in order of time are a deleted folder at 10, a file at 20, a trashed folder at
  // 30 and a live folder at 40. The first two are passed over, so the one at 30 is the root:
  // deletion rules a folder out, being in the trash does not.
  NodeRow deleted = testing::node_row(drive_, std::nullopt, NodeType::kFolder, 10);
  deleted.deleted_at = 11;
  ASSERT_TRUE(insert_node(db(), deleted));
  add_node(std::nullopt, NodeType::kFile, 20);  // parentless but not a folder
  NodeRow trashed = testing::node_row(drive_, std::nullopt, NodeType::kFolder, 30);
  trashed.trashed_at = 31;
  ASSERT_TRUE(insert_node(db(), trashed));
  add_node(std::nullopt, NodeType::kFolder, 40);

  auto root = root_node_id(db(), drive_);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, trashed.id);
}

TEST_F(NodeRecords, ChildrenComeFilesFirstThenNewestFirst) {
  const NodeRow root = add_node(std::nullopt, NodeType::kFolder, 1);
  const NodeRow sub = add_node(root.id, NodeType::kFolder, 10);
  const NodeRow older = add_node(root.id, NodeType::kFile, 5);
  const NodeRow newer = add_node(root.id, NodeType::kFile, 20);
  NodeRow trashed = testing::node_row(drive_, root.id, NodeType::kFile, 30);
  trashed.trashed_at = 30;
  ASSERT_TRUE(insert_node(db(), trashed));
  add_node(sub.id, NodeType::kFile, 50);  // a grandchild

  auto children = list_child_nodes(db(), drive_, root.id);
  ASSERT_TRUE(children);
  // Files come before folders whatever their time: 20, then 5, then the folder at 10. The trashed
  // child at 30 and the grandchild at 50 are newer than these and still left out.
  EXPECT_THAT(*children, ElementsAre(newer, older, sub));

  const NodeRow other_root = add_node(std::nullopt, NodeType::kFolder, 2);
  // No parent means the parentless nodes of the drive, not its whole tree.
  auto top = list_child_nodes(db(), drive_, std::nullopt);
  ASSERT_TRUE(top);
  EXPECT_THAT(*top, UnorderedElementsAre(root, other_root));
}

TEST_F(NodeRecords, BookkeepingFollowsTheKindOfChange) {
  const NodeRow root = add_node(std::nullopt);
  const NodeRow other = add_node(std::nullopt);
  const NodeRow file = add_node(root.id, NodeType::kFile, 100);
  const VersionId version = VersionId::generate();
  // Name, place, trash and current version count as a revision; the favourite and offline marks
  // only move updated_at, and the sync state moves neither. The trash case passes 150 as the trash
  // time and 200 as the time of the change, so it also shows which of the two reaches updated_at.
  const struct {
    const char* what;
    std::function<Result<void>()> change;
    bool bumps_revision;
    bool sets_updated_at;
  } cases[] = {
      {"name", [&] { return update_node_name(db(), file.id, bytes("n2"), Bytes(32, 3), 200); },
       true, true},
      {"parent", [&] { return update_node_parent(db(), file.id, other.id, 200); }, true, true},
      {"trash", [&] { return set_node_trashed(db(), file.id, 150, 200); }, true, true},
      {"untrash", [&] { return set_node_trashed(db(), file.id, std::nullopt, 200); }, true, true},
      {"current", [&] { return set_node_current_version(db(), file.id, version, 200); }, true,
       true},
      {"favourite", [&] { return set_node_favourite(db(), file.id, true, 200); }, false, true},
      {"pinned", [&] { return set_node_pinned_offline(db(), file.id, true, 200); }, false, true},
      {"sync", [&] { return set_node_sync_state(db(), file.id, SyncState::kSynced); }, false,
       false},
  };
  for (const auto& c : cases) {
    // Reset before each case, so a revision of 1 means one bump by this change. The other columns
    // are left alone and gather the effects of the cases for the check after the loop.
    ASSERT_TRUE(
        db().execute("UPDATE nodes SET updated_at = 100, revision = 0 WHERE id = ?1", file.id));
    ASSERT_TRUE(c.change()) << c.what;
    const NodeRow after = node(file.id);
    EXPECT_EQ(after.revision, c.bumps_revision ? 1 : 0) << c.what;
    EXPECT_EQ(after.updated_at, c.sets_updated_at ? 200 : 100) << c.what;
  }
  // Untrash ran after trash, so no trash time is left. The cases therefore depend on their order
  // in the table.
  const NodeRow last = node(file.id);
  EXPECT_EQ(last.name_encrypted, bytes("n2"));
  EXPECT_EQ(last.parent_id, other.id);
  EXPECT_EQ(last.trashed_at, std::nullopt);
  EXPECT_EQ(last.current_version_id, version);
  EXPECT_TRUE(last.favourite && last.pinned_offline);
  EXPECT_EQ(last.sync_state, SyncState::kSynced);

  // An unknown node changes nothing and is no error.
  EXPECT_TRUE(set_node_favourite(db(), NodeId::generate(), true, 1));
}

TEST_F(NodeRecords, DeletingANodeClearsItsCurrentVersion) {
  const NodeRow root = add_node(std::nullopt);
  NodeRow file = testing::node_row(drive_, root.id, NodeType::kFile);
  file.current_version_id = VersionId::generate();
  ASSERT_TRUE(insert_node(db(), file));
  // One call drops the current version, stamps deletion and update with the same 700 and adds one
  // revision. The row itself stays, and get_node still finds it.
  ASSERT_TRUE(set_node_deleted(db(), file.id, 700));
  const NodeRow after = node(file.id);
  EXPECT_EQ(after.current_version_id, std::nullopt);
  EXPECT_EQ(after.deleted_at, 700);
  EXPECT_EQ(after.updated_at, 700);
  EXPECT_EQ(after.revision, 1);
}

TEST_F(NodeRecords, TrashAndRestoreMoveExactlyWhatOneTrashActionTook) {
  // root/folder/{a, sub/{b}}; sub was trashed on its own earlier.
  const NodeRow root = add_node(std::nullopt);
  const NodeRow folder = add_node(root.id);
  const NodeRow a = add_node(folder.id, NodeType::kFile);
  const NodeRow sub = add_node(folder.id);
  const NodeRow b = add_node(sub.id, NodeType::kFile);
  NodeRow gone = testing::node_row(drive_, folder.id, NodeType::kFile);
  gone.deleted_at = 50;
  ASSERT_TRUE(insert_node(db(), gone));
  // Takes sub and b at time 100. That time is what later sets them apart from the nodes trashed
  // together with folder.
  auto earlier = trash_subtree(db(), sub.id, 100);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(*earlier, 2u);

  auto trashed = trash_subtree(db(), folder.id, 200);
  ASSERT_TRUE(trashed);
  EXPECT_EQ(*trashed, 2u);  // folder and a; not sub, b (already trashed) nor the deleted node
  EXPECT_EQ(node(folder.id).trashed_at, 200);
  EXPECT_EQ(node(a.id).trashed_at, 200);
  EXPECT_EQ(node(sub.id).trashed_at, 100);
  EXPECT_EQ(node(b.id).trashed_at, 100);
  EXPECT_EQ(node(gone.id).trashed_at, std::nullopt);
  EXPECT_EQ(node(a.id).updated_at, 200);
  EXPECT_EQ(node(a.id).revision, 1);

  // The four trashed nodes of both actions are listed, the latest trash time first: two at 200,
  // then two at 100.
  auto listed = list_trashed_nodes(db(), drive_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].trashed_at, 200);
  EXPECT_EQ((*listed)[3].trashed_at, 100);

  // Here 200 selects the nodes trashed at that time and 300 becomes their updated_at. Sub and b
  // carry 100, so they stay in the trash although the folder above them is back.
  auto restored = restore_subtree(db(), folder.id, 200, 300);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, 2u);
  EXPECT_EQ(node(folder.id).trashed_at, std::nullopt);
  EXPECT_EQ(node(a.id).trashed_at, std::nullopt);
  EXPECT_EQ(node(a.id).updated_at, 300);
  // One bump came from the trashing and one from the restoring.
  EXPECT_EQ(node(a.id).revision, 2);
  EXPECT_EQ(node(sub.id).trashed_at, 100);
  EXPECT_EQ(node(b.id).trashed_at, 100);
}

TEST_F(NodeRecords, SubtreeWalksStopAtTheDepthBound) {
  // A chain of 4,098 levels: the head and 4,097 below it.
  const NodeRow head = add_node(std::nullopt);
  std::vector<NodeId> chain{head.id};
  {
    // One transaction holds the inserts, since a commit for each of several thousand nodes would
    // be slow.
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    // The loop runs 4,097 times, so chain[0] is the head and chain[4097] lies one level past the
    // bound of 4,096.
    for (int i = 0; i < kMaxTreeDepth + 1; ++i) chain.push_back(add_node(chain.back()).id);
    ASSERT_TRUE(tx->commit());
  }
  ASSERT_EQ(chain.size(), 4098u);

  // The walk returns the start and 4,096 levels below it. It ends there without an error, so the
  // caller is not told that chain[4097] was left out.
  auto ids = subtree_node_ids(db(), head.id);
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 4097u);
  EXPECT_EQ(ids->front(), head.id);
  EXPECT_EQ(ids->back(), chain[4096]);

  // Trashing keeps to the same bound, so the deepest node of the chain is not touched.
  auto trashed = trash_subtree(db(), head.id, 500);
  ASSERT_TRUE(trashed);
  EXPECT_EQ(*trashed, 4097u);
  EXPECT_EQ(node(chain[4097]).trashed_at, std::nullopt);

  // A parent cycle (damage) ends at the same bound.
  const NodeRow x = add_node(head.id);
  const NodeRow y = add_node(x.id);
  // Now x and y are each other's parent. Repeats are not removed, so the walk goes back and forth
  // between them until the bound: 4,097 ids from two nodes.
  ASSERT_TRUE(db().execute("UPDATE nodes SET parent_id = ?1 WHERE id = ?2", y.id, x.id));
  auto cycled = subtree_node_ids(db(), x.id);
  ASSERT_TRUE(cycled);
  EXPECT_EQ(cycled->size(), 4097u);

  // An unknown start gives an empty list, not an error.
  auto unknown = subtree_node_ids(db(), NodeId::generate());
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

// A plan step that reads every node (the table itself, under its name or the walk's alias) or
// that builds a throwaway index.
bool reads_every_node(const std::string& step) {
  // SQLite writes SCAN for a pass over a whole table or index and SEARCH for a lookup. The alias n
  // is matched with a space after it or as the end of the step, so another table whose name begins
  // with n is not taken for it. AUTOMATIC is SQLite's word for an index made for a single query.
  return step.starts_with("SCAN nodes") || step.starts_with("SCAN n ") || step == "SCAN n" ||
         step.find("AUTOMATIC") != std::string::npos;
}

TEST_F(NodeRecords, ListingsAndWalksReachNodesThroughAnIndex) {
  const NodeRow root = add_node(std::nullopt);
  {
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    // Every third node goes under the root, 100 of the 300. The other 200 have no parent and,
    // together with the root itself, make the 201 counted below.
    for (int i = 0; i < 300; ++i) add_node(i % 3 == 0 ? root.id : std::optional<NodeId>{});
    ASSERT_TRUE(tx->commit());
  }
  // Both forms need checking, because = does not match NULL in SQL: a listing without a parent
  // takes a condition of its own, which could lose the index while the other keeps it.
  for (const auto& parent : {std::optional<NodeId>(root.id), std::optional<NodeId>()}) {
    auto plan = child_listing_plan(db(), drive_, parent);
    ASSERT_TRUE(plan);
    EXPECT_THAT(*plan, ::testing::Not(::testing::Contains(::testing::Truly(reads_every_node))));
    EXPECT_THAT(*plan, ::testing::Contains(::testing::HasSubstr("idx_nodes_parent")));
  }
  // The listing still finds what it found with the two cases spelled out.
  auto children = list_child_nodes(db(), drive_, root.id);
  auto parentless = list_child_nodes(db(), drive_, std::nullopt);
  ASSERT_TRUE(children && parentless);
  EXPECT_EQ(children->size(), 100u);
  EXPECT_EQ(parentless->size(), 201u);

  // The root is found among the parentless rows, not among every row of the drive.
  auto root_plan = root_lookup_plan(db(), drive_);
  ASSERT_TRUE(root_plan);
  EXPECT_THAT(*root_plan, ::testing::Not(::testing::Contains(::testing::Truly(reads_every_node))));
  // The plan shows in brackets the columns a lookup is narrowed by, so these two texts tell a
  // search by parent from a search by drive alone.
  EXPECT_THAT(*root_plan, ::testing::Contains(::testing::HasSubstr("(parent_id=?)")));
  EXPECT_THAT(*root_plan, ::testing::Not(::testing::Contains(::testing::HasSubstr("(drive_id=?)"))));

  auto walk = subtree_walk_plan(db(), root.id);
  ASSERT_TRUE(walk);
  EXPECT_THAT(*walk, ::testing::Not(::testing::Contains(::testing::Truly(reads_every_node))));
  // The longer name is asked for on purpose of precision: idx_nodes_parent as a substring would
  // match this index as well.
  EXPECT_THAT(*walk, ::testing::Contains(::testing::HasSubstr("idx_nodes_parent_id")));
}

TEST_F(NodeRecords, SizedListingIsTheListingWithEachCurrentVersionsSize) {
  const NodeRow root = add_node(std::nullopt, NodeType::kFolder, 1);
  add_node(root.id, NodeType::kFolder, 10);
  const NodeRow with_version = add_node(root.id, NodeType::kFile, 20);
  add_version(with_version.id, 1);
  // The file has a version 1 too, so the size must be found through current_version_id and not
  // through just any version of the node.
  VersionRow current = testing::version_row(with_version.id, 2);
  current.size_bytes = 12345;
  ASSERT_TRUE(insert_file_version(db(), current));
  ASSERT_TRUE(set_node_current_version(db(), with_version.id, current.id, 21));
  const NodeRow without_version = add_node(root.id, NodeType::kFile, 30);
  // A current version whose row is gone lists without a size, as a lookup of it would.
  const NodeRow dangling = add_node(root.id, NodeType::kFile, 40);
  ASSERT_TRUE(set_node_current_version(db(), dangling.id, VersionId::generate(), 41));
  NodeRow trashed = testing::node_row(drive_, root.id, NodeType::kFile, 50);
  trashed.trashed_at = 50;
  ASSERT_TRUE(insert_node(db(), trashed));

  auto plain = list_child_nodes(db(), drive_, root.id);
  ASSERT_TRUE(plain);
  // One folder and three files; the trashed node at 50 is not listed.
  ASSERT_EQ(plain->size(), 4u);
  std::size_t i = 0;
  std::map<NodeId, std::optional<std::int64_t>> sizes;
  ASSERT_TRUE(
      for_each_child_sized(db(), drive_, root.id, [&](const ChildView& child) -> Result<void> {
        EXPECT_LT(i, plain->size());
        // EXPECT_LT records a failure but does not stop the visitor, so this return keeps a
        // surplus row from indexing past the end of plain.
        if (i >= plain->size()) return {};
        // The same rows in the same order, with every column a listing shows.
        const NodeRow& row = (*plain)[i++];
        EXPECT_EQ(child.id, row.id);
        EXPECT_EQ(child.node_type, row.node_type);
        EXPECT_TRUE(std::ranges::equal(child.name_encrypted, row.name_encrypted));
        EXPECT_EQ(child.created_at, row.created_at);
        EXPECT_EQ(child.updated_at, row.updated_at);
        EXPECT_EQ(child.current_version_id, row.current_version_id);
        EXPECT_EQ(child.favourite, row.favourite);
        EXPECT_EQ(child.pinned_offline, row.pinned_offline);
        EXPECT_EQ(child.sync_state, row.sync_state);
        EXPECT_TRUE(std::ranges::equal(child.metadata_key_wrapped, row.metadata_key_wrapped));
        EXPECT_EQ(child.revision, row.revision);
        // Sizes are copied out by node id here and checked once the listing is done.
        sizes[child.id] = child.current_size;
        return {};
      }));
  // Catches a listing that ends too early, which the checks inside the visitor would not notice.
  EXPECT_EQ(i, plain->size());
  EXPECT_EQ(sizes.at(with_version.id), 12345);
  EXPECT_EQ(sizes.at(without_version.id), std::nullopt);
  EXPECT_EQ(sizes.at(dangling.id), std::nullopt);

  // An error of the visitor stops the reading at once and comes back unchanged.
  int visited = 0;
  auto stopped = for_each_child_sized(db(), drive_, root.id, [&](const ChildView&) -> Result<void> {
    ++visited;
    return std::unexpected(DriveError::internal("test:stop"));
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().detail(), "test:stop");
  EXPECT_EQ(visited, 1);

  auto plan = sized_listing_plan(db(), drive_, root.id);
  ASSERT_TRUE(plan);
  EXPECT_THAT(*plan, ::testing::Not(::testing::Contains(::testing::Truly(reads_every_node))));
  EXPECT_THAT(*plan, ::testing::Contains(::testing::HasSubstr("idx_nodes_parent")));
}

TEST_F(NodeRecords, VersionNumbersCountDeletedVersionsToo) {
  const NodeRow root = add_node(std::nullopt);
  const NodeRow file = add_node(root.id, NodeType::kFile);
  auto first = next_version_number(db(), file.id);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);

  add_version(file.id, 1);
  add_version(file.id, 2);
  // Leaves a gap at 3 and 4 and is itself deleted. The next number is 6, one past the highest
  // stored, and not 4 from counting rows or 3 from the live versions.
  VersionRow five = testing::version_row(file.id, 5);
  five.deleted_at = 60;
  ASSERT_TRUE(insert_file_version(db(), five));
  auto next = next_version_number(db(), file.id);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 6);

  auto listed = list_versions_for_node(db(), file.id);
  ASSERT_TRUE(listed);
  // The deleted version is listed as well, and the highest number comes first: 5, 2, 1.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].version_number, 5);
  EXPECT_EQ((*listed)[2].version_number, 1);
}

TEST_F(NodeRecords, CurrentFlagsClearAndVersionsDeleteWithTheirChunks) {
  const NodeRow root = add_node(std::nullopt);
  const NodeRow file = add_node(root.id, NodeType::kFile);
  VersionRow v1 = testing::version_row(file.id, 1);
  v1.is_current = true;
  ASSERT_TRUE(insert_file_version(db(), v1));
  const VersionRow v2 = add_version(file.id, 2);
  // One chunk for each version, so the delete further down has chunks to remove under both.
  add_chunk(v1.id, 0, ObjectId::generate());
  add_chunk(v2.id, 0, ObjectId::generate());

  ASSERT_TRUE(clear_current_version_flags(db(), file.id));
  auto read = get_file_version(db(), v1.id);
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->is_current);

  // Another node's version naming v2 as its parent keeps v2 (and so v1's node) in place.
  const NodeRow copy = add_node(root.id, NodeType::kFile);
  VersionRow derived = testing::version_row(copy.id, 1);
  derived.parent_version_id = v2.id;
  ASSERT_TRUE(insert_file_version(db(), derived));
  // Code 787 is SQLite's foreign key failure. The refusal removes nothing: the later call still
  // finds both versions to delete.
  auto blocked = delete_versions_for_node(db(), file.id);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().detail(), "db:sqlite:787");

  // Once the derived version is gone nothing outside the file refers to v2, and the same call on
  // the file succeeds.
  ASSERT_TRUE(delete_versions_for_node(db(), copy.id));
  auto deleted = delete_versions_for_node(db(), file.id);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, 2u);
  // Counts the whole table, since the chunks of v1 and v2 were the only ones. A chunk left over
  // would belong to no version.
  auto chunks = db().query_one("SELECT count(*) FROM file_chunks", column<std::int64_t>(0));
  ASSERT_TRUE(chunks);
  EXPECT_EQ(*chunks, 0);
  // With no versions left the call succeeds and reports zero, so repeating it is harmless.
  auto none = delete_versions_for_node(db(), file.id);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

TEST_F(NodeRecords, ObjectReferencesAreListedOncePerReferenceChunksFirst) {
  const NodeRow root = add_node(std::nullopt);
  const NodeRow file = add_node(root.id, NodeType::kFile);
  const ObjectId shared = ObjectId::generate();
  const ObjectId only_v2 = ObjectId::generate();
  const ObjectId manifest1 = ObjectId::generate();
  const ObjectId manifest2 = ObjectId::generate();
  VersionRow v1 = testing::version_row(file.id, 1);
  v1.manifest_object_id = manifest1;
  VersionRow v2 = testing::version_row(file.id, 2);
  v2.manifest_object_id = manifest2;
  const VersionRow v3 = testing::version_row(file.id, 3);  // no manifest
  for (const auto& v : {v1, v2, v3}) ASSERT_TRUE(insert_file_version(db(), v));
  add_chunk(v1.id, 0, shared);
  add_chunk(v2.id, 0, shared);
  add_chunk(v2.id, 1, only_v2);

  auto refs = object_ids_for_node(db(), file.id);
  ASSERT_TRUE(refs);
  // Three chunks and two manifests make five references; v3 has neither and adds nothing. The
  // shared object is listed twice, once for each chunk that uses it, so the length counts
  // references and not distinct objects.
  ASSERT_EQ(refs->size(), 5u);
  // The split after the third entry is fixed, chunks before manifests, while the order inside each
  // part is left open.
  EXPECT_THAT(std::vector<ObjectId>(refs->begin(), refs->begin() + 3),
              UnorderedElementsAre(shared, shared, only_v2));
  EXPECT_THAT(std::vector<ObjectId>(refs->begin() + 3, refs->end()),
              UnorderedElementsAre(manifest1, manifest2));
}

TEST_F(NodeRecords, AListFailsWholeOnOneUndecodableRow) {
  const NodeRow root = add_node(std::nullopt);
  add_node(root.id, NodeType::kFile);
  const NodeRow damaged = add_node(root.id, NodeType::kFile);
  // The table's check constraint would refuse 'lost', so checking is lifted for this one update to
  // plant a value that the row decoder does not know.
  sql("PRAGMA ignore_check_constraints = ON");
  ASSERT_TRUE(db().execute("UPDATE nodes SET sync_state = 'lost' WHERE id = ?1", damaged.id));
  sql("PRAGMA ignore_check_constraints = OFF");
  // The root also has a sound child, but it is not returned alone: a shortened list would look
  // complete to the caller.
  auto children = list_child_nodes(db(), drive_, root.id);
  ASSERT_FALSE(children);
  EXPECT_EQ(children.error().detail(), "db:row_decode");

  // The parent id was just generated and has no row, so the foreign key refuses the insert with
  // 787. A node can therefore not be stored ahead of its parent.
  auto orphan = insert_node(db(), testing::node_row(drive_, NodeId::generate(), NodeType::kFile));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().detail(), "db:sqlite:787");
}

}  // namespace
}  // namespace tamblorix::core::db
