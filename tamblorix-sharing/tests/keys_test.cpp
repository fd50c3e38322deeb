/*
 * Tests how a share's bundle of wrapped keys is made from a drive's nodes and versions. Each test
 * builds a small tree through the drive fixture, grants it with the fixture's fixed share id and
 * key, and looks at which nodes and versions were taken and whether their keys open again. Some
 * tests then alter rows with SQL to reach states that the fixture's own calls do not produce. A
 * grant either gives a whole bundle or fails with one detail text. What is left out quietly and
 * what makes it fail are kept apart throughout.
 */
#include "tamblorix/sharing/keys.hpp"

#include <gtest/gtest.h>

#include <set>

#include "drive_fixture.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/rng.hpp"

namespace tamblorix::sharing::keys {
namespace {

using bundle::SharedNodeKey;
using bundle::SharedVersionKey;
using contracts::enums::NodeType;
using core::db::NodeRow;
using core::db::VersionRow;
using error::ShareErrorKind;
using testing::DriveTest;

// Holds one share id and one share key per test, so that a test can rebuild the associated data
// and open a wrapped key itself.
class Keys : public DriveTest {
 protected:
  Result<ShareBundle> grant(const NodeId& node, bool whole_subtree) {
    return grant_bundle_with_key(session(), db(), share_, share_key_, node, whole_subtree);
  }

  // Keeps the order of the bundle, which the tests of the walk compare.
  static std::vector<NodeId> node_ids(const ShareBundle& bundle) {
    std::vector<NodeId> out;
    for (const SharedNodeKey& node : bundle.nodes) out.push_back(node.node_id);
    return out;
  }

  // Marks this one node only; children keep their own state, and the tests of the walk rely on
  // that.
  void trash(const NodeId& node) { ASSERT_TRUE(core::db::set_node_trashed(db(), node, 150, 150)); }
  void remove(const NodeId& node) { ASSERT_TRUE(core::db::set_node_deleted(db(), node, 150)); }

  // Compares the detail text after conversion to a drive error, which puts "share:" in front of
  // it. The assertion returns from this helper only, so the calling test goes on after a failure.
  void expect_failure(const Result<ShareBundle>& made, const char* detail) {
    ASSERT_FALSE(made) << detail;
    EXPECT_EQ(made.error().to_drive_error().detail(), detail);
  }

  ShareId share_ = ShareId::generate();
  SecretBytes share_key_ = crypto::rng::random_secret(kShareKeyBytes);
};

TEST_F(Keys, AFileGivesItsNodeAndCurrentVersionBoundAsShareContent) {
  for (NodeType type : {NodeType::kFile, NodeType::kConflictCopy}) {
    const auto file = add_node(root_, type, "report.pdf");
    const auto version = add_current_version(file, 1234);
    // The subtree flag makes no difference to the shape expected here: a file root has no
    // children, so one node and one version come out.
    const auto bundle = must(grant(file.id, false), "granting");

    EXPECT_EQ(bundle.version, 1);
    EXPECT_EQ(bundle.drive_id, drive_id_);
    EXPECT_EQ(bundle.share_id, share_);
    EXPECT_EQ(bundle.root_node_id, file.id);
    EXPECT_EQ(bundle.root_node_type, type);
    ASSERT_EQ(bundle.nodes.size(), 1u);
    EXPECT_EQ(bundle.nodes[0].parent_id, root_);
    EXPECT_EQ(bundle.nodes[0].node_type, type);
    EXPECT_EQ(bundle.nodes[0].name_sealed, file.name_encrypted);  // copied, not re-sealed
    ASSERT_EQ(bundle.versions.size(), 1u);
    const SharedVersionKey& entry = bundle.versions[0];
    EXPECT_EQ(entry.node_id, file.id);
    EXPECT_EQ(entry.version_id, version.id);
    EXPECT_EQ(entry.manifest_object_id, version.manifest_object_id);
    EXPECT_EQ(entry.file_size, 1234u);
    // A version of the shared root itself is bound as share content. Below a shared folder the
    // binding is kShareChildVersion, so the two cannot stand in for each other.
    EXPECT_EQ(entry.binding, KeyBinding::kShareContent);
  }
}

// Each wrapped key is 72 bytes, opens with the share key and its own associated data only, and
// holds exactly the key the drive holds.
TEST_F(Keys, WrappedKeysOpenOnlyWithTheShareKeyAndTheirOwnBinding) {
  const auto folder = add_node(root_, NodeType::kFolder, "photos");
  const auto file = add_node(folder.id, NodeType::kFile, "a.jpg");
  const auto version = add_current_version(file);
  const auto bundle = must(grant(folder.id, true), "granting");
  // The folder is `nodes[0]` and the file `nodes[1]`; only the file has a version.
  ASSERT_EQ(bundle.nodes.size(), 2u);
  ASSERT_EQ(bundle.versions.size(), 1u);

  const auto& node_entry = bundle.nodes[1];
  ASSERT_EQ(node_entry.node_id, file.id);
  // A 32-byte key plus the 40 bytes that sealing adds.
  ASSERT_EQ(node_entry.wrapped_metadata_key.size(), 72u);
  // A node key belongs to no version, so the version part is empty. The data is built here from
  // the ids, independently of the bundle, and the key opens only if the grant used the same parts.
  const auto node_aad = aad(KeyBinding::kShareChild, share_, file.id, std::nullopt);
  const auto node_key =
      crypto::aead::open_secret_bytes(share_key_.span(), node_aad, node_entry.wrapped_metadata_key);
  ASSERT_TRUE(node_key);
  // Compares with the key the drive's own keyring unwraps, which shows that the key was wrapped
  // again for the share and not replaced.
  EXPECT_TRUE(*node_key ==
              must(keyring().unwrap_node_key(file.id.to_string(), file.metadata_key_wrapped),
                   "opening the node key"));

  const auto& version_entry = bundle.versions[0];
  EXPECT_EQ(version_entry.binding, KeyBinding::kShareChildVersion);
  ASSERT_EQ(version_entry.wrapped_content_key.size(), 72u);
  const auto content_aad = aad(KeyBinding::kShareChildVersion, share_, file.id, version.id);
  const auto content_key = crypto::aead::open_secret_bytes(share_key_.span(), content_aad,
                                                           version_entry.wrapped_content_key);
  ASSERT_TRUE(content_key);
  EXPECT_TRUE(*content_key ==
              must(keyring().unwrap_content_key(file.id.to_string(), version.id.to_string(),
                                                version.content_key_wrapped),
                   "opening the content key"));

  // Another key, share, node, version or binding: nothing opens.
  const auto other_key = crypto::rng::random_secret(kShareKeyBytes);
  // Each entry differs from `node_aad` in one part: the share, the node, then the binding. A
  // failure to open thus shows that this part is really bound.
  const crypto::aad::Aad wrong_aads[] = {
      aad(KeyBinding::kShareChild, ShareId::generate(), file.id, std::nullopt),
      aad(KeyBinding::kShareChild, share_, folder.id, std::nullopt),
      aad(KeyBinding::kShareContent, share_, file.id, std::nullopt),
  };
  EXPECT_FALSE(
      crypto::aead::open_secret_bytes(other_key.span(), node_aad, node_entry.wrapped_metadata_key));
  for (const auto& wrong : wrong_aads) {
    EXPECT_FALSE(
        crypto::aead::open_secret_bytes(share_key_.span(), wrong, node_entry.wrapped_metadata_key))
        << wrong.text();
  }
  // The same for the content key, first with a wrong binding and then with a wrong version.
  for (const auto& wrong :
       {aad(KeyBinding::kShareContent, share_, file.id, version.id),
        aad(KeyBinding::kShareChildVersion, share_, file.id, VersionId::generate())}) {
    EXPECT_FALSE(crypto::aead::open_secret_bytes(share_key_.span(), wrong,
                                                 version_entry.wrapped_content_key))
        << wrong.text();
  }

  // A fresh nonce each time: two bundles of one node share no wrapped key.
  const auto again = must(grant(folder.id, true), "granting again");
  EXPECT_NE(again.nodes[1].wrapped_metadata_key, node_entry.wrapped_metadata_key);
  EXPECT_NE(again.versions[0].wrapped_content_key, version_entry.wrapped_content_key);
}

// A folder three levels deep, with something left out at each level.
TEST_F(Keys, FolderWalksTakeLiveNodesInTheirOrder) {
  const auto top = add_node(root_, NodeType::kFolder, "top");
  // The times 300 here and 200 on top.txt matter to the direct listing below: the folder is the
  // newer of the two, yet comes second.
  const auto sub = add_node(top.id, NodeType::kFolder, "sub", 300);
  const auto top_file = add_node(top.id, NodeType::kFile, "top.txt", 200);
  add_current_version(top_file);
  const auto link = add_node(top.id, NodeType::kSymlinkPlaceholder, "link");
  const auto trashed_file = add_node(top.id, NodeType::kFile, "old.txt");
  trash(trashed_file.id);
  const auto mount = add_node(sub.id, NodeType::kSharedMount, "mount");
  const auto deep_copy = add_node(sub.id, NodeType::kConflictCopy, "deep (copy).txt");
  add_current_version(deep_copy);
  const auto deleted_file = add_node(sub.id, NodeType::kFile, "gone.txt");
  // Deleted, where old.txt was trashed: the walk has to leave out both kinds.
  remove(deleted_file.id);
  const auto deepest = add_node(mount.id, NodeType::kFile, "deepest.txt");
  const auto trashed_folder = add_node(mount.id, NodeType::kFolder, "bin");
  trash(trashed_folder.id);
  const auto under_trashed = add_node(trashed_folder.id, NodeType::kFile, "in-bin.txt");
  (void)under_trashed;  // its own trashed_at is unset: only the folder is in the trash

  // Whole subtree: by depth, the root first; trashed and deleted nodes left out.
  const auto whole = must(grant(top.id, true), "granting the subtree");
  const std::vector<NodeId> whole_ids = node_ids(whole);
  ASSERT_EQ(whole_ids.front(), top.id);
  // With the root at 0, positions 1 to 3 are its live children and 4 to 5 their children. They are
  // compared as sets because the order within one depth is not part of what is checked.
  const std::set<NodeId> level1(whole_ids.begin() + 1, whole_ids.begin() + 4);
  const std::set<NodeId> level2(whole_ids.begin() + 4, whole_ids.begin() + 6);
  EXPECT_EQ(level1, (std::set<NodeId>{sub.id, top_file.id, link.id}));
  EXPECT_EQ(level2, (std::set<NodeId>{mount.id, deep_copy.id}));
  ASSERT_GE(whole_ids.size(), 7u);
  EXPECT_EQ(whole_ids[6], deepest.id);
  // The child of the trashed folder is not trashed itself, so the walk still reaches it.
  EXPECT_EQ(whole_ids.size(), 8u);
  // Only files and conflict copies with a live current version get a version entry.
  std::set<NodeId> with_versions;
  for (const auto& v : whole.versions) {
    EXPECT_EQ(v.binding, KeyBinding::kShareChildVersion);
    with_versions.insert(v.node_id);
  }
  // deepest.txt is in the bundle as a node but was given no version, so it is missing here, like
  // the folders, the mount and the link.
  EXPECT_EQ(with_versions, (std::set<NodeId>{top_file.id, deep_copy.id}));
  for (const auto& n : whole.nodes) EXPECT_EQ(n.wrapped_metadata_key.size(), 72u);

  // Direct children only: by node type text, then the most recently updated first.
  const auto shallow = must(grant(top.id, false), "granting the folder");
  // Type text counts before time: top.txt with 200 stands ahead of sub with 300.
  EXPECT_EQ(node_ids(shallow), (std::vector<NodeId>{top.id, top_file.id, sub.id, link.id}));
  ASSERT_EQ(shallow.versions.size(), 1u);
  // deep (copy).txt has a version too but lies one level further down, so a direct grant does not
  // carry it.
  EXPECT_EQ(shallow.versions[0].node_id, top_file.id);
}

TEST_F(Keys, RootsAreCheckedBeforeTheWalk) {
  const auto folder = add_node(root_, NodeType::kFolder, "folder");
  const auto file = add_node(folder.id, NodeType::kFile, "file");
  add_current_version(file);

  // A trashed folder passes the root check but, trashed, is left out of its own walk.
  trash(folder.id);
  const auto trashed_folder = must(grant(folder.id, true), "granting a trashed folder");
  // The file is still found through its trashed parent, so the bundle holds a child without its
  // root.
  EXPECT_EQ(node_ids(trashed_folder), (std::vector<NodeId>{file.id}));
  // A trashed file root is shared whole.
  trash(file.id);
  const auto trashed_file = must(grant(file.id, false), "granting a trashed file");
  EXPECT_EQ(node_ids(trashed_file), (std::vector<NodeId>{file.id}));
  EXPECT_EQ(trashed_file.versions.size(), 1u);

  // A shared mount is walked like a folder.
  const auto mount = add_node(root_, NodeType::kSharedMount, "mount");
  const auto inside = add_node(mount.id, NodeType::kFile, "inside");
  add_current_version(inside);
  const auto mounted = must(grant(mount.id, false), "granting a shared mount");
  EXPECT_EQ(node_ids(mounted), (std::vector<NodeId>{mount.id, inside.id}));
  ASSERT_EQ(mounted.versions.size(), 1u);
  // The mount is the root here, so its file is a child and gets the child binding, even in a grant
  // of direct children.
  EXPECT_EQ(mounted.versions[0].binding, KeyBinding::kShareChildVersion);

  const auto link = add_node(root_, NodeType::kSymlinkPlaceholder, "link");
  // A link is refused as a root, although the walk above takes one along as a child.
  expect_failure(grant(link.id, false), "share:unsupported_node_type");
  // The file was already trashed, which still allowed a grant; deletion is what ends it. A deleted
  // node and an id that never existed give the same detail.
  remove(file.id);
  expect_failure(grant(file.id, false), "share:node");
  expect_failure(grant(NodeId::generate(), false), "share:node");

  // A node of another drive in the same catalogue.
  const auto other_drive = contracts::ids::DriveId::generate();
  // The second drive shares the database, so its root is a real row that a lookup by id alone
  // would find. The grant must also check which drive the node belongs to.
  ASSERT_TRUE(core::lifecycle::create_drive_with_id(db(), other_drive, core::testing::passphrase(),
                                                    std::nullopt, core::testing::kQuickKdf));
  const auto foreign_root = must(core::db::root_node_id(db(), other_drive), "finding a root");
  expect_failure(grant(foreign_root, true), "share:node");
}

TEST_F(Keys, VersionsThatCannotBeSharedAreLeftOutOrRefused) {
  // No current version, or a deleted one: the node entry alone.
  const auto empty = add_node(root_, NodeType::kFile, "empty");
  const auto retired = add_node(root_, NodeType::kFile, "retired");
  const auto retired_version = add_current_version(retired);
  // Only the version row is marked; the node still points at it. The walk must therefore look at
  // the version's own state and not just at whether the node names one.
  sql("UPDATE file_versions SET deleted_at = 5 WHERE id = '" + retired_version.id.to_string() +
      "'");
  for (const auto& node : {empty, retired}) {
    const auto bundle = must(grant(node.id, false), "granting");
    EXPECT_EQ(bundle.nodes.size(), 1u);
    EXPECT_TRUE(bundle.versions.empty());
  }

  // A negative stored size is given as 0.
  const auto odd = add_node(root_, NodeType::kFile, "odd");
  add_current_version(odd, -7);
  // The size is unsigned in the bundle, so -7 carried over unchanged would turn into a huge
  // number.
  EXPECT_EQ(must(grant(odd.id, false), "granting").versions.at(0).file_size, 0u);

  // A current version whose row is missing.
  const auto dangling = add_node(root_, NodeType::kFile, "dangling");
  // The node now names a version id that has no row. Unlike a deleted version, this is an error
  // and not an omission.
  ASSERT_TRUE(core::db::set_node_current_version(db(), dangling.id, VersionId::generate(), 100));
  expect_failure(grant(dangling.id, false), "share:file_version");
}

TEST_F(Keys, KeysTheDriveCannotOpenAreCorrupt) {
  const auto file = add_node(root_, NodeType::kFile, "file");
  const auto version = add_current_version(file);
  // The blob has the length of a real wrapped key, so its size is not what makes it fail.
  sql("UPDATE file_versions SET content_key_wrapped = zeroblob(72) WHERE id = '" +
      version.id.to_string() + "'");
  expect_failure(grant(file.id, false), "share:content_key");

  // A metadata key wrapped for another node does not open for this one.
  const auto folder = add_node(root_, NodeType::kFolder, "folder");
  const auto child = add_node(folder.id, NodeType::kFolder, "child");
  // The folder's own key stays valid and opens, so the failure comes from the child. One key that
  // cannot be opened fails the whole grant; the child is not skipped.
  sql("UPDATE nodes SET metadata_key_wrapped = (SELECT metadata_key_wrapped FROM nodes WHERE id = "
      "'" +
      folder.id.to_string() + "') WHERE id = '" + child.id.to_string() + "'");
  expect_failure(grant(folder.id, false), "share:node_metadata_key");
}

// The master key and the eight domain keys, as share key or as a key to wrap.
TEST_F(Keys, PrivilegedKeysAreRefused) {
  // Pointers into the keyring are collected, so no second copy of the keys is held in the list.
  std::vector<const SecretBytes*> privileged{&keyring().master_key()};
  for (std::string_view name : crypto::hierarchy::kDomains) {
    privileged.push_back(&must(keyring().domain(name), "reading a domain key").get());
  }
  // One master key and eight domain keys. The count fails if a domain is added or dropped, and so
  // asks for another look at this test.
  ASSERT_EQ(privileged.size(), 9u);
  const auto missing_node = NodeId::generate();  // would be Corrupt "node" once read
  for (const SecretBytes* key : privileged) {
    // A copy has another address but the same bytes, so a refusal shows that keys are compared by
    // content.
    const auto copy = SecretBytes::copy_of(key->span());
    EXPECT_EQ(refuse_privileged_key(session(), copy).error().kind(),
              ShareErrorKind::kPrivilegedKeyRefused);
    // The node does not exist, yet the error is about the key: the share key is checked before any
    // node is looked up.
    auto made = grant_bundle_with_key(session(), db(), share_, copy, missing_node, true);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_drive_error().detail(), "share:privileged_key_refused");
    // Here the share key is fine and the privileged key is the one to be wrapped, the other way it
    // could end up in a bundle.
    auto wrapped = wrap_under_share_key(session(), share_key_, KeyBinding::kShareChild, share_,
                                        root_, std::nullopt, copy);
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().kind(), ShareErrorKind::kPrivilegedKeyRefused);
  }
  EXPECT_TRUE(refuse_privileged_key(session(), share_key_));
  // A prefix of a privileged key, or a longer key starting with one, is just another key.
  auto prefix = SecretBytes::copy_of(keyring().master_key().span().first(31));
  EXPECT_TRUE(refuse_privileged_key(session(), prefix));
}

TEST_F(Keys, GrantBundleMakesAFreshShareKeyThatOpensItsBundle) {
  const auto file = add_node(root_, NodeType::kFile, "file");
  add_current_version(file);
  const auto first = must(grant_bundle(session(), db(), share_, file.id, false), "granting");
  const auto second = must(grant_bundle(session(), db(), share_, file.id, false), "granting");
  ASSERT_EQ(first.share_key.size(), kShareKeyBytes);
  // Same share id and same file, but a new key for each call.
  EXPECT_FALSE(first.share_key == second.share_key);
  // The node entry of a root is bound as kShareChild, even for a file shared on its own; only its
  // version gets a binding of its own kind.
  EXPECT_TRUE(crypto::aead::open_secret_bytes(
      first.share_key.span(), aad(KeyBinding::kShareChild, share_, file.id, std::nullopt),
      first.bundle.nodes.at(0).wrapped_metadata_key));

  // A failed grant returns the error of the bundle step unchanged and hands out no share key.
  auto failed = grant_bundle(session(), db(), share_, NodeId::generate(), false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_drive_error().detail(), "share:node");
}

}  // namespace
}  // namespace tamblorix::sharing::keys
