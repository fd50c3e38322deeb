/*
 * Sends journal entries written by simulated peer devices through apply_entry and checks what each
 * one leaves in a test database. A test builds a JSON payload, put() stores it as a signed entry
 * of some peer and returns that entry, and apply_entry then reports kApplied, kUnchanged,
 * kConflicted or an error. The tests go on to read node, version, device, conflict and integrity
 * event rows, because a refusal has to leave the data as it was and the entry pending. Steps
 * within a test build on each other: later entries rely on rows and revisions that earlier ones
 * left.
 */
#include "tamblorix/sync/apply.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "apply_fixture.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/core/object_records.hpp"

namespace tamblorix::sync::apply {
namespace {

using contracts::enums::ConflictType;
using contracts::enums::OperationType;
using contracts::enums::TrustState;
using contracts::ids::DeviceId;
using contracts::ids::VersionId;
using error::ErrorKind;
using error::SyncError;
using testing::ApplyTest;
using testing::fails;
using testing::Peer;
using namespace testing::payloads;

class Apply : public ApplyTest {
 public:
  Result<ApplyOutcome> apply_now(const journal::SignedEntry& entry) {
    return apply_entry(db(), session(), entry);
  }
  // Stores `payload` as the trusted peer's next entry of `op` and applies it.
  Result<ApplyOutcome> apply_payload(OperationType op, std::string_view payload) {
    // The object id is a fresh one that matches nothing in the payload, yet such entries apply, so
    // the node to change comes from the payload's own ids.
    return apply_now(put(writer_, op, NodeId::generate().to_string(), payload));
  }

  Peer writer_ = peer();
};

std::string upper(std::string text) {
  // The detour through unsigned char matters because toupper is undefined for negative char values
  // other than EOF. Digits and hyphens stay as they are, so only the letters a to f of an id
  // change.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
std::string simple(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

TEST_F(Apply, KeysAndFieldKindsAreCheckedPerOperation) {
  const std::string node = q(NodeId::generate().to_string());
  // The object is left open, with no closing brace, so that each case can append its own members
  // and the brace. The node is never created, which does not matter while the payload itself is
  // refused.
  const std::string id = R"({"nodeId":)" + node;
  // Lacks versionNumber and changeType, which the cases append. A case that needs a bad versionId
  // or sizeBytes spells out the whole object, since appending cannot replace a member already
  // present.
  const std::string v = R"({"nodeId":)" + node + R"(,"versionId":)" +
                        q(VersionId::generate().to_string()) + R"(,"sizeBytes":1,)" +
                        R"("manifestObjectId":)" + q(VersionId::generate().to_string()) +
                        R"(,"contentKeyWrapped":"AQ")";
  const std::string device = R"({"deviceId":)" + q(DeviceId::generate().to_string());
  struct Case {
    OperationType op;
    std::string payload;
    std::string code;
  };
  // Codes are either a bare field name or a prefix with a reason. 9223372036854775808 is 2^63, one
  // more than a signed 64-bit revision can hold. Version number 0 and size -1 share version:range.
  // Where two ids are bad, as in versionId v1 with manifestObjectId m, the version id is the one
  // reported. The kNodeCopied case fails because created() supplies no source node id. In the
  // share case id.substr(1) drops the opening brace so that nodeId can follow shareId.
  const Case cases[] = {
      {OperationType::kNodeTrashed, "{", "payload:json"},
      {OperationType::kNodeTrashed, "[1]", "payload:not_object"},
      {OperationType::kNodeTrashed, id + R"(,"revision":1,"extra":1})", "trash:fields"},
      {OperationType::kNodeDeleted, id + "}", "trash:fields"},
      {OperationType::kNodeCreated, id + R"(,"nodeType":"folder","nameSealed":"AQ"})",
       "node_created:fields"},
      {OperationType::kNodeCopied, created(NodeId::generate(), root()), "node_created:fields"},
      {OperationType::kNodeCreated,
       R"({"nodeId":"not-a-uuid","nodeType":"folder","nameSealed":"AQ","nodeKeyWrapped":"AQ"})",
       "nodeId"},
      {OperationType::kNodeCreated,
       id + R"(,"nodeType":"dir","nameSealed":"AQ","nodeKeyWrapped":"AQ"})",
       "node_created:node_type"},
      {OperationType::kNodeCreated,
       id + R"(,"nodeType":"folder","nameSealed":"AQ==","nodeKeyWrapped":"AQ"})", "nameSealed"},
      {OperationType::kNodeCreated,
       id + R"(,"nodeType":"folder","nameSealed":"AQ","nodeKeyWrapped":"AQ","parentId":5})",
       "parentId"},
      {OperationType::kNodeRenamed, id + R"(,"nameSealed":7,"revision":1})", "nameSealed"},
      {OperationType::kNodeRenamed, id + R"(,"nameSealed":"AQ","revision":"1"})", "revision"},
      {OperationType::kNodeRenamed, id + R"(,"nameSealed":"AQ","revision":1.5})", "revision"},
      {OperationType::kNodeRenamed, id + R"(,"nameSealed":"AQ","revision":9223372036854775808})",
       "revision"},
      {OperationType::kNodeMoved, id + R"(,"revision":1,"newParentId":"x"})", "newParentId"},
      {OperationType::kVersionAdded, v + R"(,"versionNumber":0,"changeType":"modified"})",
       "version:range"},
      {OperationType::kVersionAdded,
       R"({"nodeId":)" + node + R"(,"versionId":)" + q(VersionId::generate().to_string()) +
           R"(,"sizeBytes":-1,"manifestObjectId":)" + q(VersionId::generate().to_string()) +
           R"(,"contentKeyWrapped":"AQ","versionNumber":1,"changeType":"modified"})",
       "version:range"},
      {OperationType::kVersionAdded,
       R"({"nodeId":)" + node + R"(,"versionId":"v1","versionNumber":1,"sizeBytes":1,)" +
           R"("manifestObjectId":"m","contentKeyWrapped":"AQ","changeType":"modified"})",
       "version:version_id"},
      {OperationType::kVersionAdded, v + R"(,"versionNumber":1,"changeType":"edited"})",
       "version:change_type"},
      {OperationType::kVersionAdded,
       v + R"(,"versionNumber":1,"changeType":"modified","parentVersionId":"p"})",
       "version:parent_version_id"},
      {OperationType::kFolderShared, R"({"shareId":"s",)" + id.substr(1) + R"(,"x":1})",
       "share:fields"},
      {OperationType::kDeviceAdded,
       device + R"(,"signingPub":)" + q(b64(31, 1)) + R"(,"exchangePub":)" + q(b64(32, 1)) + "}",
       "device_added:key_length"},
      {OperationType::kDeviceAdded, R"({"deviceId":"d","signingPub":"AQ","exchangePub":"AQ"})",
       "device_added:device_id"},
      {OperationType::kDeviceRevoked, R"({"deviceId":"d"})", "device_revoked:device_id"},
      {OperationType::kDeviceRevoked, device + R"(,"nameSealed":"AQ"})", "device_revoked:fields"},
      {OperationType::kKeyRotated, R"({"scope":"drive","ids":null})", "key_rotated:ids"},
      {OperationType::kKeyRotated, R"({"scope":"drive","ids":{}})", "key_rotated:ids"},
      {OperationType::kProviderChanged, R"({"providerId":"p"})", "provider:provider_id"},
      {OperationType::kConflictResolved,
       R"({"conflictId":)" + q(NodeId::generate().to_string()) + R"(,"resolutionType":"kept_all"})",
       "conflict_resolved:resolution_type"},
      // The payload is sealed as written: an id in another spelling is refused like no id.
      {OperationType::kNodeCreated,
       R"({"nodeId":)" + q(upper(NodeId::generate().to_string())) +
           R"(,"nodeType":"folder","nameSealed":"AQ","nodeKeyWrapped":"AQ"})",
       "nodeId"},
      {OperationType::kNodeMoved,
       id + R"(,"revision":1,"newParentId":)" + q("{" + root().to_string() + "}") + "}",
       "newParentId"},
      {OperationType::kVersionAdded,
       R"({"nodeId":)" + node + R"(,"versionId":)" + q(simple(VersionId::generate().to_string())) +
           R"(,"sizeBytes":1,"manifestObjectId":)" + q(VersionId::generate().to_string()) +
           R"(,"contentKeyWrapped":"AQ","versionNumber":1,"changeType":"modified"})",
       "version:version_id"},
      {OperationType::kDeviceRevoked,
       R"({"deviceId":)" + q("urn:uuid:" + DeviceId::generate().to_string()) + "}",
       "device_revoked:device_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto outcome = apply_payload(c.op, c.payload);
    EXPECT_EQ(outcome, fails(SyncError::malformed(c.code)));
  }
  // Every refused entry stays pending, and each left one integrity event.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal WHERE applied_at IS NULL"), std::ssize(cases));
  // The codes read back are the general malformed, not the detail such as trash:fields that the
  // returned error holds.
  EXPECT_EQ(integrity_codes(), std::vector<std::string>(std::size(cases), "malformed"));

  // Absent optional members are fine; only "ids" refuses null.
  EXPECT_EQ(apply_payload(OperationType::kKeyRotated, R"({"scope":"drive"})"),
            ApplyOutcome::kApplied);
  EXPECT_EQ(apply_payload(OperationType::kKeyRotated, R"({"scope":"drive","ids":[]})"),
            ApplyOutcome::kApplied);
  // A null newParentId passes the field checks like a missing one. The error comes from the next
  // stage, where the node of this payload is looked up and has no row.
  EXPECT_EQ(apply_payload(OperationType::kNodeMoved, id + R"(,"revision":1,"newParentId":null})"),
            fails(SyncError::missing_local_row("node")));
}

TEST_F(Apply, CreatesNodesAndVersionsOnce) {
  const NodeId node = NodeId::generate();
  const auto create =
      put(writer_, OperationType::kNodeCreated, node.to_string(), created(node, root(), 5));
  EXPECT_EQ(apply_now(create), ApplyOutcome::kApplied);
  // The local variable node hides the fixture's node() method, hence this->.
  const auto row = this->node(node);
  EXPECT_EQ(row.parent_id, root());
  EXPECT_EQ(row.sync_state, contracts::enums::SyncState::kRemoteOnly);
  EXPECT_EQ(row.revision, 0);
  EXPECT_EQ(row.name_search_token, base::Bytes(32, 5));
  EXPECT_TRUE(applied(create));
  EXPECT_EQ(apply_now(create), ApplyOutcome::kUnchanged);

  // The same node id in another entry changes nothing.
  EXPECT_EQ(apply_payload(OperationType::kNodeCreated, created(node, folder("other"), 6)),
            ApplyOutcome::kUnchanged);
  EXPECT_EQ(this->node(node), row);

  const VersionId first = VersionId::generate();
  const VersionId second = VersionId::generate();
  EXPECT_EQ(apply_payload(OperationType::kVersionAdded, version(node, first)),
            ApplyOutcome::kApplied);
  EXPECT_EQ(apply_payload(OperationType::kVersionAdded, version(node, first)),
            ApplyOutcome::kUnchanged);
  // Number 1 is taken: the next free one is used.
  EXPECT_EQ(apply_payload(OperationType::kVersionAdded, version(node, second, first, 1)),
            ApplyOutcome::kApplied);
  // second asked for number 1, which first holds, so it is stored as 2. It names first as its
  // parent, and first was current, so second becomes the current version.
  const auto stored = must(core::db::get_file_version(db(), second), "version").value();
  EXPECT_EQ(stored.version_number, 2);
  EXPECT_EQ(stored.parent_version_id, first);
  EXPECT_TRUE(stored.is_current);
  EXPECT_EQ(stored.device_id, writer_.id);
  EXPECT_EQ(this->node(node).current_version_id, second);
  // Applying a version also leaves an object row for its manifest. The row is named by the id
  // without hyphens and marked as missing here but uploaded remotely, since so far only the id has
  // arrived.
  const auto manifest = must(core::db::get_object(db(), *stored.manifest_object_id), "object");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->object_identifier, stored.manifest_object_id->to_simple());
  EXPECT_EQ(manifest->local_state, contracts::enums::LocalState::kMissing);
  EXPECT_EQ(manifest->remote_state, contracts::enums::RemoteState::kUploaded);
  // Making second current has to clear the flag on first; two flagged rows would leave the current
  // version ambiguous.
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_versions WHERE is_current = 1"), 1);

  // A parent that is not here yet makes the entry wait, without an integrity event.
  EXPECT_EQ(
      apply_payload(OperationType::kNodeCreated, created(NodeId::generate(), NodeId::generate())),
      fails(SyncError::missing_local_row("parent")));
  EXPECT_TRUE(integrity_codes().empty());
}

TEST_F(Apply, RenamesWithoutTokenClearTheOldOne) {
  const NodeId node = folder("a");
  EXPECT_EQ(apply_payload(OperationType::kNodeRenamed, renamed(node, 5)), ApplyOutcome::kApplied);
  const auto row = this->node(node);
  // renamed() carries 40 bytes of value 9 as the sealed name and no search token. Keeping the old
  // token would let searches find the node under its former name.
  EXPECT_EQ(row.name_encrypted, base::Bytes(40, 9));
  EXPECT_FALSE(row.name_search_token);
  // The row counts its own changes: it ends at 1 and does not take over the 5 from the payload.
  EXPECT_EQ(row.revision, 1);
}

// Names from another device pass the local name rules before they are applied: a name this
// device would refuse (outer space, a backslash, a line break, too long) is refused as malformed,
// audited, and changes nothing; a valid one is applied.
TEST_F(Apply, NamesFromAnotherDevicePassTheLocalNameRules) {
  const auto& keyring = session().keyring();
  const auto sealed_for = [&](const NodeId& node, const base::SecretBytes& key,
                              std::string_view name) {
    return store_rows::encode_blob(
        must(core::nodes::seal_name_with(key, drive_id(), node, name), "seal"));
  };
  // new_node_key returns the key in two forms: the plain one seals the name here, the wrapped one
  // travels in the payload so that the applying side can unwrap it and read the name.
  const auto create_payload = [&](const NodeId& node, std::string_view name) {
    auto key = must(keyring.new_node_key(node.to_string()), "node key");
    return R"({"nodeId":)" + q(node.to_string()) + R"(,"nodeType":"file","nameSealed":)" +
           q(sealed_for(node, key.key, name)) + R"(,"nodeKeyWrapped":)" +
           q(store_rows::encode_blob(key.wrapped)) + R"(,"parentId":)" + q(root().to_string()) +
           "}";
  };
  const NodeId existing = folder("kept");
  // A rename carries no key, so the new name must be sealed with the key the node already has.
  // That key is unwrapped from the node's row; a fresh one would make the name unreadable.
  const auto existing_key = must(
      keyring.unwrap_node_key(existing.to_string(), node(existing).metadata_key_wrapped), "key");
  const auto rename_payload = [&](std::string_view name) {
    return R"({"nodeId":)" + q(existing.to_string()) + R"(,"nameSealed":)" +
           q(sealed_for(existing, existing_key, name)) + R"(,"revision":5})";
  };

  const std::string refused[] = {"invoice.pdf ", "a\\b", "two\nlines", std::string(256, 'n'), ".."};
  for (const auto& name : refused) {
    const NodeId created = NodeId::generate();
    EXPECT_EQ(apply_payload(OperationType::kNodeCreated, create_payload(created, name)),
              fails(SyncError::malformed("node_created:name")))
        << name;
    // A refused creation must leave no row behind; otherwise a later valid entry for the same id
    // would find the node present and change nothing.
    EXPECT_FALSE(must(core::db::get_node(db(), created), "node")) << name;
    EXPECT_EQ(apply_payload(OperationType::kNodeRenamed, rename_payload(name)),
              fails(SyncError::malformed("node_renamed:name")))
        << name;
  }
  EXPECT_EQ(must(core::nodes::node_name(session(), node(existing)), "name"), "kept");
  EXPECT_EQ(integrity_codes().size(), 2 * std::size(refused));

  // Names within the rules, bidirectional controls included, are applied as they are: the
  // window shows such characters visibly instead of refusing them.
  const NodeId fine = NodeId::generate();
  // U+202E makes the text after it display from right to left, so this name would look like
  // invoiceexe.pdf. The escape takes exactly four hex digits, which leaves the f of fdp as part of
  // the name.
  EXPECT_EQ(apply_payload(OperationType::kNodeCreated,
                          create_payload(fine, "invoice\u202Efdp.exe")),
            ApplyOutcome::kApplied);
  EXPECT_EQ(apply_payload(OperationType::kNodeRenamed, rename_payload("renamed")),
            ApplyOutcome::kApplied);
  EXPECT_EQ(must(core::nodes::node_name(session(), node(existing)), "name"), "renamed");
}

TEST_F(Apply, MovesRefuseCyclesAndRootTargets) {
  // The tree runs from the root through a and child to grandchild, with b beside a.
  const NodeId a = folder("a");
  const NodeId child = folder("child", a);
  const NodeId grandchild = folder("grandchild", child);
  const NodeId b = folder("b");
  // Going up from grandchild passes child and then reaches a, so this move would cut a and its
  // subtree off from the root in a loop.
  EXPECT_EQ(apply_payload(OperationType::kNodeMoved, moved(a, grandchild, 9)),
            fails(SyncError::malformed("node_moved:cycle")));
  EXPECT_EQ(apply_payload(OperationType::kNodeMoved, moved(a, a, 9)),
            fails(SyncError::malformed("node_moved:cycle")));
  EXPECT_EQ(apply_payload(OperationType::kNodeMoved,
                          R"({"nodeId":)" + q(a.to_string()) + R"(,"revision":9})"),
            fails(SyncError::malformed("node_moved:root_target")));
  // An unknown parent is not malformed: its own entry may still arrive, so the error reports a
  // missing local row.
  EXPECT_EQ(apply_payload(OperationType::kNodeMoved, moved(a, NodeId::generate(), 9)),
            fails(SyncError::missing_local_row("parent")));
  EXPECT_EQ(node(a).parent_id, root());
  EXPECT_EQ(apply_payload(OperationType::kNodeMoved, moved(a, b, 9)), ApplyOutcome::kApplied);
  EXPECT_EQ(node(a).parent_id, b);
  EXPECT_EQ(node(a).revision, 1);
}

TEST_F(Apply, AncestorWalkStopsAfter4098Comparisons) {
  // A chain of folders below the root; deepest.back() lies `depth` levels below it.
  std::vector<NodeId> chain{root()};
  exec("BEGIN");
  // chain[0] is the root, so the index of a node equals its depth and chain[depth - 1] is its
  // parent.
  for (int depth = 1; depth <= 4097; ++depth) {
    chain.push_back(NodeId::generate());
    ASSERT_TRUE(core::db::insert_node(db(), {.id = chain.back(),
                                             .drive_id = drive_id(),
                                             .parent_id = chain[depth - 1],
                                             .node_type = contracts::enums::NodeType::kFolder}));
  }
  exec("COMMIT");
  // loose is outside the chain, so walks looking for it find no match and run up to the root or
  // the limit.
  const NodeId loose = folder("loose");
  // 4,097 below the root: the root itself is the 4,098th node compared.
  EXPECT_EQ(ancestor_check(db(), loose, chain[4097]),
            fails(SyncError::malformed("node_moved:ancestor_depth")));
  // One level less: chain[4096] up to chain[0] are 4,097 nodes, so the root is passed before the
  // limit and the answer is a plain no.
  EXPECT_EQ(ancestor_check(db(), loose, chain[4096]), false);
  // From chain[4097] up to chain[1] are also 4,097 nodes; the match comes one comparison before
  // the limit.
  EXPECT_EQ(ancestor_check(db(), chain[1], chain[4097]), true);
  EXPECT_EQ(ancestor_check(db(), loose, NodeId::generate()), false);
}

TEST_F(Apply, EntriesThatWouldBreakTheRootAreRefused) {
  const NodeId a = folder("a");
  struct Case {
    OperationType op;
    std::string payload;
    std::string code;
  };
  // Revision 99 is far ahead of the root's row, so staleness plays no part and the refusal comes
  // from the root rules. In the copied case substr(1) drops the opening brace, which lets
  // sourceNodeId go in front of the other members.
  const Case cases[] = {
      {OperationType::kNodeCreated, created(NodeId::generate(), std::nullopt),
       "node_created:no_parent"},
      {OperationType::kNodeCopied,
       R"({"sourceNodeId":)" + q(a.to_string()) + "," +
           created(NodeId::generate(), std::nullopt).substr(1),
       "node_created:no_parent"},
      {OperationType::kNodeMoved, moved(root(), a, 99), "node_moved:root"},
      {OperationType::kNodeTrashed, of_node(root(), 99), "trash:root"},
      {OperationType::kNodeDeleted, of_node(root(), 99), "trash:root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(apply_payload(c.op, c.payload), fails(SyncError::malformed(c.code)));
  }
  const auto root_row = node(root());
  EXPECT_FALSE(root_row.parent_id);
  EXPECT_FALSE(root_row.trashed_at);
  EXPECT_FALSE(root_row.deleted_at);
  // A created or copied node without a parent would show up here as a second root.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE parent_id IS NULL"), 1);
  // Restoring the root is harmless and allowed.
  EXPECT_EQ(apply_payload(OperationType::kNodeRestored, of_node(root(), 99)),
            ApplyOutcome::kApplied);
}

TEST_F(Apply, AuthorsAreChecked) {
  // peer(std::nullopt) makes a device that can sign entries but has no row in devices.
  Peer unknown = peer(std::nullopt);
  Peer pending = peer(TrustState::kPending);
  Peer revoked = peer(TrustState::kRevoked);
  Peer stamped = peer();
  // The trust state stays trusted and only the time stamp is set, which is enough for a refusal.
  // It is reported as unknown_device, whereas trust state kRevoked gives device_revoked.
  exec("UPDATE devices SET revoked_at = 5 WHERE id = '" + stamped.text() + "'");
  const std::string payload = R"({"scope":"drive"})";
  EXPECT_EQ(apply_now(put(unknown, OperationType::kKeyRotated, "k", payload)),
            fails(SyncError::unknown_device(unknown.text())));
  EXPECT_EQ(apply_now(put(pending, OperationType::kKeyRotated, "k", payload)),
            fails(SyncError::unknown_device(pending.text())));
  EXPECT_EQ(apply_now(put(stamped, OperationType::kKeyRotated, "k", payload)),
            fails(SyncError::unknown_device(stamped.text())));
  EXPECT_EQ(apply_now(put(revoked, OperationType::kKeyRotated, "k", payload)),
            fails(SyncError::device_revoked(revoked.text())));
  auto foreign = put(writer_, OperationType::kKeyRotated, "k", payload);
  foreign.drive_id = contracts::ids::DriveId::generate().to_string();
  EXPECT_EQ(apply_now(foreign), fails(SyncError::malformed("entry:foreign_drive")));
  // Sealed for another seq: it does not open.
  auto moved_entry = put(writer_, OperationType::kKeyRotated, "k", payload);
  moved_entry.seq = 99;
  EXPECT_EQ(apply_now(moved_entry).error().kind(), ErrorKind::kCrypto);
  // Six refusals leave two events: one for the three authors refused as unknown, one for the
  // revoked author. The foreign drive and the entry that does not open add none.
  EXPECT_EQ(integrity_codes(), (std::vector<std::string>{"unknown_device", "revoked_device"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal WHERE applied_at IS NOT NULL"), 0);
}

TEST_F(Apply, FailedDispatchLeavesNoConflictRow) {
  // The row is at revision 0, and a revision that does not exceed the row's counts as stale, so
  // the 0 sent below takes the conflict path first.
  const NodeId a = folder("a");
  // A stale move with no competing entry is applied, recording move_divergence on the way, and
  // then fails: the conflict goes with the rollback, the event stays.
  EXPECT_EQ(apply_payload(OperationType::kNodeMoved,
                          R"({"nodeId":)" + q(a.to_string()) + R"(,"revision":0})"),
            fails(SyncError::malformed("node_moved:root_target")));
  EXPECT_TRUE(conflicts().empty());
  EXPECT_EQ(integrity_codes(), std::vector<std::string>{"malformed"});
}

TEST_F(Apply, DevicesAddedAndRevoked) {
  Peer added = peer(std::nullopt);
  EXPECT_EQ(apply_payload(OperationType::kDeviceAdded, device_added(added)),
            ApplyOutcome::kApplied);
  // The device becomes trusted, with an approval time, straight from the entry of a trusted peer;
  // no further step is needed here.
  auto row = must(store_rows::device_by_id(db(), added.id), "row").value();
  EXPECT_EQ(row.trust_state, TrustState::kTrusted);
  EXPECT_TRUE(row.approved_at);

  // Announced again with another signing key.
  EXPECT_EQ(apply_payload(OperationType::kDeviceAdded, device_added(added, 32)),
            fails(SyncError::device_key_mismatch(added.text())));

  EXPECT_EQ(apply_payload(OperationType::kDeviceRevoked, device_revoked(added)),
            ApplyOutcome::kApplied);
  row = must(store_rows::device_by_id(db(), added.id), "row").value();
  EXPECT_EQ(row.trust_state, TrustState::kRevoked);
  // The revocation can also be looked up by device id apart from the device row, which is what
  // lets it cover devices not seen yet.
  EXPECT_TRUE(must(store_rows::is_device_revoked(db(), drive_id(), added.id), "revoked"));

  // Announcing a revoked device does not bring it back; the attempt is a conflict on the root.
  EXPECT_EQ(apply_payload(OperationType::kDeviceAdded, device_added(added)),
            ApplyOutcome::kConflicted);
  EXPECT_EQ(must(store_rows::device_by_id(db(), added.id), "row")->trust_state,
            TrustState::kRevoked);
  // A device entry names no node, so the conflict is filed under the root.
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, root()), 1);

  // A revocation recorded before the device was ever seen makes it revoked from the start.
  Peer late = peer(std::nullopt);
  EXPECT_EQ(apply_payload(OperationType::kDeviceRevoked, device_revoked(late)),
            ApplyOutcome::kApplied);
  EXPECT_EQ(apply_payload(OperationType::kDeviceAdded, device_added(late)),
            ApplyOutcome::kConflicted);
  EXPECT_EQ(must(store_rows::device_by_id(db(), late.id), "row")->trust_state,
            TrustState::kRevoked);
  // Still one row: the conflict recorded on the root for added is open and is reused for late.
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, root()), 1);
  EXPECT_EQ(integrity_codes(), std::vector<std::string>{"device_key_mismatch"});
}

}  // namespace
}  // namespace tamblorix::sync::apply
