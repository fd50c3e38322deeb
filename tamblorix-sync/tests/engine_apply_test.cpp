/*
 * Runs the apply step over stored journal entries and checks its three results together: the
 * returned counts, the rows it changed, and what stays pending. Tests create peers with a trust
 * state, store entries for them through put, call apply_all, then read conflicts, integrity codes
 * and trust back from the database. Several tests call it again over the same journal, because an
 * entry that was refused or had to wait is met again by later calls. Peers get fixed ids where the
 * order in which devices are walked matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apply_fixture.hpp"
#include "tamblorix/core/node_records.hpp"
#include "tamblorix/sync/engine.hpp"

namespace tamblorix::sync::engine {
namespace {

using contracts::enums::ConflictType;
using contracts::enums::TrustState;
using core::testing::LogCapture;
using testing::ApplyTest;
using testing::Peer;
using namespace testing::payloads;

// The two ids differ in their first group, so one sorts before the other as text. A test gives
// kLowId to the device whose entries must be walked first.
constexpr std::string_view kLowId = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kHighId = "ffffffff-0000-4000-8000-000000000001";

class ApplyPending : public ApplyTest {
 public:
  // Counts across all devices. Entries that were refused or turned into conflicts still have a
  // null applied_at, so they are included along with those that merely wait.
  std::int64_t pending() {
    return count("SELECT COUNT(*) FROM sync_journal WHERE applied_at IS NULL");
  }
  // Applied entries commit unforced; whatever the call's outcome, later commits are forced.
  bool commits_forced() { return count("PRAGMA synchronous") == 2; }  // FULL
};

// An empty journal gives the default report. Later tests compare with the same value to show that
// a repeated call had nothing new to count.
TEST_F(ApplyPending, NothingPendingIsNothingDone) { EXPECT_EQ(apply_all(), SyncReport{}); }

// The rename is met while its node does not exist yet. It must wait for the create in the other
// device's chain, not be refused, so the report counts two applied entries and no integrity
// failure.
TEST_F(ApplyPending, EntryWaitingForAnotherDevicesNodeIsAppliedInTheNextSweep) {
  Peer low = peer(TrustState::kTrusted, kLowId);
  Peer high = peer(TrustState::kTrusted, kHighId);
  const NodeId node = NodeId::generate();
  // Stored first and walked first, before the create it needs.
  put(low, OperationType::kNodeRenamed, node.to_string(), renamed(node, 1));
  put(high, OperationType::kNodeCreated, node.to_string(), created(node, root()));
  EXPECT_EQ(apply_all(), (SyncReport{.applied = 2}));
  // The local variable node hides the fixture method of the same name, hence the explicit this.
  EXPECT_EQ(this->node(node).name_encrypted, base::Bytes(40, 9));
  EXPECT_EQ(pending(), 0);
  EXPECT_TRUE(integrity_codes().empty());
  EXPECT_TRUE(commits_forced());
}

// A device that is not trusted yet has its entries held back, not refused: no count in the report,
// no integrity code, just a warning for each. Raising its trust is enough to let the next call
// apply them, without storing them again.
TEST_F(ApplyPending, PendingAuthorWaitsWithWarningsThenAppliesInOrder) {
  Peer later = peer(TrustState::kPending);
  const NodeId node = NodeId::generate();
  put(later, OperationType::kNodeCreated, node.to_string(), created(node, root()));
  put(later, OperationType::kNodeRenamed, node.to_string(), renamed(node, 1));
  {
    LogCapture log;
    EXPECT_EQ(apply_all(), SyncReport{});
    const std::string prefix =
        "warning stored entry from a not-yet-trusted device: not applied device=" + later.text();
    // The whole log is compared, so each waiting entry must give exactly one line, in seq order,
    // and nothing else may be logged.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{prefix + " seq=1", prefix + " seq=2"}));
  }
  EXPECT_EQ(pending(), 2);
  EXPECT_TRUE(integrity_codes().empty());

  ASSERT_TRUE(store_rows::set_device_trust(db(), later.id, TrustState::kTrusted, 20));
  EXPECT_EQ(apply_all(), (SyncReport{.applied = 2}));
  EXPECT_EQ(this->node(node).name_encrypted, base::Bytes(40, 9));
  // Applying a device's entries must also leave a last-seen time on its row.
  const auto seen = must(store_rows::device_by_id(db(), later.id), "device")->last_seen_at;
  EXPECT_TRUE(seen);
}

TEST_F(ApplyPending, AFailingEntryIsAuditedOnceHoweverOftenItIsMet) {
  Peer writer = peer();
  const NodeId node = NodeId::generate();
  // This payload has a nodeId but no revision, which makes it malformed. The create stored next by
  // the same device still applies, so one bad entry does not block the rest of that device's
  // entries.
  const auto bad = put(writer, OperationType::kNodeTrashed, node.to_string(),
                       R"({"nodeId":)" + q(node.to_string()) + "}");
  put(writer, OperationType::kNodeCreated, node.to_string(), created(node, root()));
  // The first sweep applies the create, so a second one runs and meets the bad entry again; it
  // stays pending and every later call meets it too, but it was refused once.
  EXPECT_EQ(apply_all(), (SyncReport{.applied = 1, .integrity_failures = 1}));
  EXPECT_EQ(apply_all(), SyncReport{});
  EXPECT_EQ(integrity_codes(), (std::vector<std::string>{"malformed"}));
  EXPECT_FALSE(applied(bad));
}

// A revocation takes effect ahead of the revoked device's own pending entries, even though that
// device sorts first. Those entries become conflicts on the node they concern and stay pending.
TEST_F(ApplyPending, RevocationTurnsTheRevokedDevicesEntriesIntoConflicts) {
  Peer revoked = peer(TrustState::kTrusted, kLowId);
  Peer revoker = peer(TrustState::kTrusted, kHighId);
  const NodeId named = folder("named");
  const NodeId file = folder("file");
  const VersionId version = VersionId::generate();
  // The version entry below has an empty payload, so its file can be found only through this
  // stored row. Without the row the conflict could not land on the file.
  must(core::db::insert_file_version(db(), {.id = version, .node_id = file}), "version");
  const auto before = node(named);

  // Sorted before the revocation, but applied after it.
  put(revoked, OperationType::kNodeRenamed, named.to_string(), renamed(named, 50));
  put(revoked, OperationType::kNodeTrashed, named.to_string(), of_node(named, 50));
  put(revoked, OperationType::kVersionAdded, version.to_string(), "{}");
  // The object id names no node at all, so its conflict is recorded on the root.
  put(revoked, OperationType::kKeyRotated, "not-an-id", R"({"scope":"drive"})");
  put(revoker, OperationType::kDeviceRevoked, revoked.text(), device_revoked(revoked));

  // One revocation applies and four entries are refused, yet there are three conflicts and three
  // audits: the rename and the trash both concern the same folder and share one of each, the
  // version counts for its file, and the key rotation for the root.
  EXPECT_EQ(apply_all(), (SyncReport{.applied = 1, .conflicts = 3, .integrity_failures = 3}));
  EXPECT_EQ(must(store_rows::device_by_id(db(), revoked.id), "row")->trust_state,
            TrustState::kRevoked);
  // The complete row is compared with the copy taken earlier, so neither the rename nor the trash
  // may have touched any column.
  EXPECT_EQ(node(named), before);
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, named), 1);
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, file), 1);
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, root()), 1);
  EXPECT_EQ(integrity_codes(), std::vector<std::string>(3, "revoked_device_write"));
  EXPECT_EQ(pending(), 4);

  // Their conflicts are open: another call records nothing.
  EXPECT_EQ(apply_all(), SyncReport{});
  // Once one is resolved, the next call opens it again; the refusal itself was audited already.
  const auto open =
      must(store_rows::open_conflict(db(), drive_id(), named, ConflictType::kRevokedDeviceWrite),
           "open");
  ASSERT_TRUE(
      store_rows::resolve_conflict(db(), *open, contracts::enums::ResolutionType::kKeptLocal, 30));
  EXPECT_EQ(apply_all(), (SyncReport{.conflicts = 1}));
  // The count includes resolved conflicts: one closed above and one opened by the last call.
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, named), 2);
  EXPECT_EQ(integrity_codes(), std::vector<std::string>(3, "revoked_device_write"));
}

// Both revocations must count whichever device is walked first. If the first one applied made the
// other a revoked write, the result would depend on the ids and devices could end up disagreeing.
TEST_F(ApplyPending, DevicesRevokingEachOtherBothEndRevoked) {
  for (const bool first_is_low : {true, false}) {
    SCOPED_TRACE(first_is_low);
    // Both rounds use the same two ids, so the journal, the devices and the revocation settings of
    // the first round must go before the second begins.
    exec(
        "DELETE FROM sync_journal; DELETE FROM devices; DELETE FROM drive_settings WHERE key "
        "LIKE 'revoked_device:%'");
    Peer first = peer(TrustState::kTrusted, first_is_low ? kLowId : kHighId);
    Peer second = peer(TrustState::kTrusted, first_is_low ? kHighId : kLowId);
    put(first, OperationType::kDeviceRevoked, second.text(), device_revoked(second));
    put(second, OperationType::kDeviceRevoked, first.text(), device_revoked(first));
    EXPECT_EQ(apply_all(), (SyncReport{.applied = 2}));
    for (const Peer* p : {&first, &second}) {
      EXPECT_EQ(must(store_rows::device_by_id(db(), p->id), "row")->trust_state,
                TrustState::kRevoked);
    }
    EXPECT_EQ(pending(), 0);
  }
}

// Unlike the mutual case above, the author is already revoked when the call starts, so its
// revocation has no effect and the target stays trusted. The entry concerns a device and no node,
// which puts the conflict on the root.
TEST_F(ApplyPending, RevocationByARevokedDeviceIsARevokedWrite) {
  Peer gone = peer(TrustState::kRevoked);
  Peer target = peer();
  put(gone, OperationType::kDeviceRevoked, target.text(), device_revoked(target));
  EXPECT_EQ(apply_all(), (SyncReport{.conflicts = 1, .integrity_failures = 1}));
  EXPECT_EQ(must(store_rows::device_by_id(db(), target.id), "row")->trust_state,
            TrustState::kTrusted);
  EXPECT_EQ(conflicts_of(ConflictType::kRevokedDeviceWrite, root()), 1);
}

// A failure that ends the call (here a payload that does not open) leaves the entries applied
// before it applied, although they share one commit, and no transaction open.
TEST_F(ApplyPending, AFailureThatEndsTheCallKeepsWhatWasAppliedBeforeIt) {
  Peer p = peer();
  const NodeId node = NodeId::generate();
  const auto first = put(p, OperationType::kNodeCreated, node.to_string(), created(node, root()));
  const std::string drive = drive_text();
  const std::string device = p.text();
  const std::string object = node.to_string();
  // The entry is built by hand because its payload must be sealed under a different key. Its seq
  // and parent hash continue the peer's chain and it is signed with the peer's key, which leaves
  // the payload as the one thing that fails.
  const journal::EntryFields fields{.drive_id = drive,
                                    .device_id = device,
                                    .seq = ++p.seq,
                                    .operation = OperationType::kNodeTrashed,
                                    .object_type = journal::JournalObjectType::kNode,
                                    .object_id = object,
                                    .created_at = 1'700'000'000,
                                    .parent_hash = p.tip};
  const auto sealed_elsewhere =
      must(journal::build_entry(p.key, base::Bytes(32, 9), fields, base::as_bytes("{}")), "entry");
  must(store_rows::insert_entry(db(), drive_id(), sealed_elsewhere, std::nullopt), "store");
  SyncReport report;
  // Called directly because the test needs the error itself, not just a report.
  const auto ended = apply_pending(db(), session(), report);
  ASSERT_FALSE(ended.has_value());
  // A malformed payload is audited and passed over, as tested above, whereas one that cannot be
  // opened stops the whole call.
  EXPECT_EQ(ended.error().kind(), error::ErrorKind::kCrypto);
  EXPECT_TRUE(applied(first));
  EXPECT_FALSE(applied(sealed_elsewhere));
  EXPECT_FALSE(db().in_transaction());
  // Applied entries commit unforced, so leaving early must restore the forced setting too.
  EXPECT_TRUE(commits_forced());
}

}  // namespace
}  // namespace tamblorix::sync::engine
