/*
 * Tests the functions that read and write the sync tables: journal entries, drive settings,
 * devices and conflicts. The tests write through these functions and read back through them, and
 * use raw SQL for states the functions would not write themselves. What recurs is how a repeated
 * or late call behaves: whether it is ignored, overwrites, or fails. Entries come from the
 * fixture's entry(), which takes the parent hash, so a chain is made by passing on the previous
 * entry's hash.
 */
#include "tamblorix/sync/store_rows.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sync_fixture.hpp"

namespace tamblorix::sync::store_rows {
namespace {

using contracts::enums::ConflictType;
using contracts::enums::ResolutionType;
using contracts::enums::TrustState;
using error::ErrorKind;
using testing::DriveTest;

// Keep kDevice the smaller of the two texts: the test of the pending order depends on it.
constexpr std::string_view kDevice = "3b9d2f71-5c4e-4a8b-b6d0-1e2f3a4b5c6d";
constexpr std::string_view kOtherDevice = "9e8d7c6b-5a49-4382-b716-05f4e3d2c1b0";

// The parentheses matter: they ask for `size` copies of `value`, while braces would make a list of
// elements, as in Bytes{0xfb, 0xff}.
Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

class StoreRows : public DriveTest {
 protected:
  // The two keys hold different bytes so that they can be told apart. The approval and revocation
  // times are not set here, which lets the trust test see them being stamped.
  DeviceRow device_row(const DeviceId& id, TrustState trust = TrustState::kPending) {
    return DeviceRow{.id = id,
                     .drive_id = drive_id(),
                     .platform = "unknown",
                     .public_signing_key = filled(32, 1),
                     .public_exchange_key = filled(32, 2),
                     .created_at = 5,
                     .trust_state = trust};
  }
  // Unwraps twice: must() takes the row out of the result, and value() throws if no device has
  // this id.
  DeviceRow stored(const DeviceId& id) { return must(device_by_id(db(), id), "device").value(); }
};

TEST_F(StoreRows, TheSameEntryTwiceIsOneRowAndAnotherAtItsSeqIsEquivocation) {
  const auto first = entry(kDevice, 1);
  ASSERT_TRUE(insert_entry(db(), drive_id(), first, 42).has_value());
  // The repeat succeeds although it carries no applied time, and the 42 of the first insert stays,
  // as the check of applied_at below shows. Receiving an entry again therefore does not make it
  // pending again.
  ASSERT_TRUE(insert_entry(db(), drive_id(), first, std::nullopt).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal"), 1);

  // Same device and seq but another object, so the hash differs. Two different entries at one
  // place in a device's chain cannot both be true, so the second is refused with the device and
  // seq named.
  const auto other = entry(kDevice, 1, {}, "2c4e6a8b-1d3f-4a5b-8c7d-9e0f1a2b3c4d");
  const auto refused = insert_entry(db(), drive_id(), other, 43);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), SyncError::equivocation(std::string(kDevice), 1));

  // The refused insert must leave the first row as it was, including its hash and applied time.
  const auto row = must(entry_by_seq(db(), drive_id(), kDevice, 1), "row");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->entry_hash, first.entry_hash);
  EXPECT_EQ(row->applied_at, 42);
  EXPECT_EQ(must(row->to_signed_entry(), "entry"), first);
}

TEST_F(StoreRows, TheRowIdIsTheEntryHashInUuidLayout) {
  journal::Hash hash{};
  // The hash bytes run from a0 to bf. The id uses only the first 16, a0 to af, and leaves them
  // unchanged: no UUID version or variant bits are set, so the third group stays a6a7.
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(0xa0 + i);
  EXPECT_EQ(entry_row_id(hash), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");

  const auto stored_entry = entry(kDevice, 1);
  ASSERT_TRUE(insert_entry(db(), drive_id(), stored_entry, 1).has_value());
  EXPECT_EQ(must(entry_by_seq(db(), drive_id(), kDevice, 1), "row")->id,
            entry_row_id(stored_entry.entry_hash));
}

TEST_F(StoreRows, LastSeqAndChainTipFollowTheNewestEntry) {
  // A device without entries has seq 0 and an all-zero tip, so its first entry gets seq 1 and a
  // zero parent.
  EXPECT_EQ(must(last_seq(db(), drive_id(), kDevice), "seq"), 0u);
  EXPECT_EQ(must(chain_tip(db(), drive_id(), kDevice), "tip"), journal::Hash{});
  const auto first = entry(kDevice, 1);
  const auto second = entry(kDevice, 2, first.entry_hash);
  // The second entry goes in before the first. Both are accepted, so inserting does not check for
  // a gap, and the results below follow the highest seq rather than the latest insert.
  ASSERT_TRUE(insert_entry(db(), drive_id(), second, 1).has_value());
  ASSERT_TRUE(insert_entry(db(), drive_id(), first, 1).has_value());
  EXPECT_EQ(must(last_seq(db(), drive_id(), kDevice), "seq"), 2u);
  EXPECT_EQ(must(chain_tip(db(), drive_id(), kDevice), "tip"), second.entry_hash);
  EXPECT_EQ(must(last_seq(db(), drive_id(), kOtherDevice), "seq"), 0u);

  // One byte short of a hash. The tip becomes the parent of the next entry, so a damaged one must
  // be an error and not be padded or read as an empty chain.
  exec("UPDATE sync_journal SET entry_hash = zeroblob(31) WHERE sequence_number = 2");
  EXPECT_EQ(chain_tip(db(), drive_id(), kDevice).error(),
            SyncError::malformed("journal:chain_tip"));
}

TEST_F(StoreRows, StoredRowsConvertBackToEntriesOrSayWhatIsWrong) {
  struct Case {
    const char* change;
    std::optional<std::string> error;  // none: the entry, parent all zero
  };
  // The last row breaks two columns and expects the operation type's error, which fixes the order
  // of the checks. A signature has 64 bytes, so 63 is the nearest wrong length.
  const Case cases[] = {
      {"parent_entry_hash = NULL", std::nullopt},
      {"signature = zeroblob(63)", "journal:signature_length"},
      {"object_type = 'folder'", "journal:object_type"},
      {"operation_type = 'node_copy', object_type = 'folder'", "journal:operation_type"},
  };
  // The second entry is used because its parent is not zero; with the first, the NULL parent case
  // would prove nothing. It is the only row stored, so the updates need no WHERE.
  const auto first = entry(kDevice, 1);
  const auto second = entry(kDevice, 2, first.entry_hash);
  ASSERT_TRUE(insert_entry(db(), drive_id(), second, 1).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // The savepoint lets each case start from the undamaged row.
    ASSERT_TRUE(db().execute_batch("SAVEPOINT t").has_value());
    exec(std::string("UPDATE sync_journal SET ") + c.change);
    const auto row = must(entry_by_seq(db(), drive_id(), kDevice, 2), "row").value();
    const auto converted = row.to_signed_entry();
    if (c.error) {
      EXPECT_EQ(converted.error(), SyncError::malformed(*c.error));
    } else {
      ASSERT_TRUE(converted.has_value());
      EXPECT_EQ(converted->parent_hash, journal::Hash{});
      // The hash is the stored one. Computed again over the zero parent it would come out
      // different, so the conversion does not recompute it.
      EXPECT_EQ(converted->entry_hash, second.entry_hash);
    }
    // ROLLBACK TO undoes the change but leaves the savepoint open; RELEASE closes it before the
    // next case opens its own.
    exec("ROLLBACK TO t; RELEASE t");
  }
}

TEST_F(StoreRows, LastPushedSeqReadsOnlyPlainDecimal) {
  struct Case {
    std::optional<std::string> stored;
    std::uint64_t expected;
  };
  // One leading plus is accepted; a minus, a space, a trailing letter or no digits read as 0. The
  // largest 64-bit value, 18446744073709551615, still fits, while one more gives 0 instead of
  // wrapping or being capped.
  const Case cases[] = {
      {"17", 17},
      {"+17", 17},
      {"-1", 0},
      {"", 0},
      {"+", 0},
      {"1x", 0},
      {" 17", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 0},
      {std::nullopt, 0},
  };
  // No row at all reads as 0, the same as a row whose value is NULL in the last case.
  EXPECT_EQ(must(last_pushed_seq(db(), drive_id()), "absent"), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("NULL"));
    ASSERT_TRUE(put_setting(db(), drive_id(), kLastPushedSeqKey, c.stored, std::nullopt, 1));
    EXPECT_EQ(must(last_pushed_seq(db(), drive_id()), "seq"), c.expected);
  }
  ASSERT_TRUE(set_last_pushed_seq(db(), drive_id(), 9, 1).has_value());
  EXPECT_EQ(must(last_pushed_seq(db(), drive_id()), "seq"), 9u);
}

TEST_F(StoreRows, PutSettingOverwritesBothValues) {
  ASSERT_TRUE(put_setting(db(), drive_id(), "k", std::nullopt, filled(3, 7), 1).has_value());
  // The second call passes no encrypted value, and that clears the three bytes stored by the
  // first. A caller who wants to keep one of the values must pass it again.
  ASSERT_TRUE(put_setting(db(), drive_id(), "k", "[3,3]", std::nullopt, 2).has_value());
  const auto setting = must(get_setting(db(), drive_id(), "k"), "setting");
  ASSERT_TRUE(setting.has_value());
  EXPECT_EQ(setting->value_json, "[3,3]");
  EXPECT_FALSE(setting->value_encrypted.has_value());
  // A missing key is a successful read with no setting, not an error.
  EXPECT_FALSE(must(get_setting(db(), drive_id(), "missing"), "absent").has_value());
}

TEST_F(StoreRows, AnyRevocationRowRevokes) {
  const auto device = DeviceId::generate();
  EXPECT_FALSE(must(is_device_revoked(db(), drive_id(), device), "before"));
  // The row has neither value, yet it revokes: what counts is that the key exists, not what it
  // holds.
  ASSERT_TRUE(put_setting(db(), drive_id(), std::string(kRevokedDevicePrefix) + device.to_string(),
                          std::nullopt, std::nullopt, 0));
  EXPECT_TRUE(must(is_device_revoked(db(), drive_id(), device), "null row"));
  EXPECT_FALSE(must(is_device_revoked(db(), drive_id(), DeviceId::generate()), "other"));

  const auto later = DeviceId::generate();
  ASSERT_TRUE(record_device_revocation(db(), drive_id(), later, 77).has_value());
  // The key is spelled out here instead of using the constant, so a changed prefix fails the test.
  // Rows stored under the old prefix would no longer be found. The value is the revocation time in
  // decimal.
  EXPECT_EQ(
      must(get_setting(db(), drive_id(), "revoked_device:" + later.to_string()), "row")->value_json,
      "77");
}

TEST_F(StoreRows, TrustChangesStampTheirTimes) {
  const auto id = DeviceId::generate();
  ASSERT_TRUE(insert_device(db(), device_row(id)).has_value());
  struct Step {
    TrustState trust;
    std::int64_t now;
    std::optional<std::int64_t> approved_at;
    std::optional<std::int64_t> revoked_at;
  };
  // The steps run on one row in order, so each expected time carries over from the steps before
  // it. The approval time is set once and kept; the revocation time is replaced by each
  // revocation.
  const Step steps[] = {
      {TrustState::kTrusted, 10, 10, std::nullopt},  // first approval
      {TrustState::kTrusted, 20, 10, std::nullopt},  // keeps the first approval
      {TrustState::kRevoked, 30, 10, 30},
      {TrustState::kRevoked, 40, 10, 40},  // a second revocation moves the time
      {TrustState::kPending, 50, 10, 40},  // pending touches neither time
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    ASSERT_TRUE(set_device_trust(db(), id, step.trust, step.now).has_value());
    const auto row = stored(id);
    EXPECT_EQ(row.trust_state, step.trust);
    EXPECT_EQ(row.approved_at, step.approved_at);
    EXPECT_EQ(row.revoked_at, step.revoked_at);
  }
  // Setting the trust of an unknown device succeeds and changes no row, so success does not prove
  // that the device exists.
  EXPECT_TRUE(set_device_trust(db(), DeviceId::generate(), TrustState::kTrusted, 1).has_value());
  // Unlike a repeated journal entry, a device inserted a second time is an error.
  EXPECT_EQ(insert_device(db(), device_row(id)).error().kind(), ErrorKind::kDb);
}

TEST_F(StoreRows, RemoteDevicesAreInsertedOrMovedOnlyTowardsTrustAndRevocation) {
  const auto revoked = DeviceId::generate();
  // The revocation is recorded before the device itself is known, as can happen when entries of
  // several devices arrive in any order.
  ASSERT_TRUE(record_device_revocation(db(), drive_id(), revoked, 1).has_value());
  const std::optional<Bytes> name = filled(45, 9);
  ASSERT_TRUE(
      upsert_remote_device(db(), drive_id(), revoked, filled(32, 1), filled(32, 2), name, true, 100)
          .has_value());
  // The call asked for trust with `true`, but the recorded revocation wins. The row carries the
  // time of this call, 100, not the 1 of the record, and gets no approval time.
  auto row = stored(revoked);
  EXPECT_EQ(row.trust_state, TrustState::kRevoked);
  EXPECT_EQ(row.revoked_at, 100);
  EXPECT_EQ(row.approved_at, std::nullopt);
  EXPECT_EQ(row.platform, "unknown");
  EXPECT_EQ(row.display_name_encrypted, name);
  EXPECT_FALSE(row.is_self);

  const auto known = DeviceId::generate();
  ASSERT_TRUE(upsert_remote_device(db(), drive_id(), known, filled(32, 1), filled(32, 2),
                                   std::nullopt, false, 100)
                  .has_value());
  EXPECT_EQ(stored(known).trust_state, TrustState::kPending);
  // The same device again, now trusted: it moves from pending to trusted and is approved at 200.
  ASSERT_TRUE(
      upsert_remote_device(db(), drive_id(), known, filled(32, 1), filled(32, 2), name, true, 200)
          .has_value());
  row = stored(known);
  EXPECT_EQ(row.trust_state, TrustState::kTrusted);
  EXPECT_EQ(row.approved_at, 200);
  EXPECT_EQ(row.display_name_encrypted, std::nullopt);  // never updated here

  // A later call with `false` must not take trust away, so the whole row is compared.
  const auto before = stored(known);
  ASSERT_TRUE(upsert_remote_device(db(), drive_id(), known, filled(32, 1), filled(32, 2),
                                   std::nullopt, false, 300)
                  .has_value());
  EXPECT_EQ(stored(known), before);
  // Only the exchange key differs, by its fill value 3 instead of 2. A known device may not change
  // its keys, and the refused call leaves the row untouched.
  const auto mismatch = upsert_remote_device(db(), drive_id(), known, filled(32, 1), filled(32, 3),
                                             std::nullopt, true, 300);
  EXPECT_EQ(mismatch.error(), SyncError::device_key_mismatch(known.to_string()));
  EXPECT_EQ(stored(known), before);

  ASSERT_TRUE(record_device_revocation(db(), drive_id(), known, 400).has_value());
  // A revocation beats trust already given: although `true` is passed again, the device ends up
  // revoked, stamped with this call's 500 and not the record's 400.
  ASSERT_TRUE(upsert_remote_device(db(), drive_id(), known, filled(32, 1), filled(32, 2),
                                   std::nullopt, true, 500)
                  .has_value());
  EXPECT_EQ(stored(known).trust_state, TrustState::kRevoked);
  EXPECT_EQ(stored(known).revoked_at, 500);
}

TEST_F(StoreRows, ValuesThatDoNotDecodeFailTheWholeRead) {
  ASSERT_TRUE(insert_device(db(), device_row(DeviceId::generate())).has_value());
  const auto pending = entry(kDevice, 1);
  // The entry is stored without an applied time because the read used below returns only pending
  // entries; an applied one would be skipped and never decoded.
  ASSERT_TRUE(insert_entry(db(), drive_id(), pending, std::nullopt).has_value());
  const auto node = drive_.root();
  ASSERT_TRUE(insert_conflict(db(), drive_id(), node, ConflictType::kConcurrentEdit, std::nullopt,
                              std::nullopt, 1)
                  .has_value());
  struct Case {
    const char* change;
    // Takes the fixture as an argument so that the lambdas need no capture. A read that succeeds
    // gives an empty optional, which fails the comparison with the expected error.
    std::function<std::optional<SyncError>(StoreRows&)> read;  // the read's error, if any
  };
  const auto devices = [](StoreRows& t) -> std::optional<SyncError> {
    auto read = list_devices(t.db(), t.drive_id());
    if (read) return std::nullopt;
    return read.error();
  };
  const auto journal_rows = [](StoreRows& t) -> std::optional<SyncError> {
    auto read = unapplied_in_order(t.db(), t.drive_id());
    if (read) return std::nullopt;
    return read.error();
  };
  const auto conflicts = [](StoreRows& t) -> std::optional<SyncError> {
    auto read = list_conflicts(t.db(), t.drive_id());
    if (read) return std::nullopt;
    return read.error();
  };
  // The changes cover unknown enum texts, text where a blob belongs and the reverse, ids that are
  // not UUIDs, and hashes of 31 and 33 bytes, one on either side of the right length.
  const Case cases[] = {
      {"UPDATE devices SET trust_state = 'approved'", devices},
      {"UPDATE devices SET public_signing_key = 'text'", devices},
      {"UPDATE devices SET platform = x'00ff'", devices},
      {"UPDATE devices SET id = 'not-a-uuid'", devices},
      {"UPDATE sync_journal SET entry_hash = zeroblob(33)", journal_rows},
      {"UPDATE sync_journal SET payload_hash = 'text'", journal_rows},
      {"UPDATE sync_journal SET parent_entry_hash = zeroblob(31)", journal_rows},
      {"UPDATE sync_journal SET sequence_number = 'one'", journal_rows},
      {"UPDATE conflicts SET conflict_type = 'other'", conflicts},
      {"UPDATE conflicts SET local_version_id = 'v1'", conflicts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_TRUE(db().execute_batch("SAVEPOINT t").has_value());
    // SQLite would refuse some of these values through the tables' CHECK constraints. They are
    // ignored for this one update and enforced again before the read.
    exec(std::string("PRAGMA ignore_check_constraints = ON; ") + c.change +
         "; PRAGMA ignore_check_constraints = OFF");
    // The error is the same whichever column is bad, and one bad row fails the read instead of
    // being left out.
    EXPECT_EQ(c.read(*this), SyncError::db("row_decode"));
    exec("ROLLBACK TO t; RELEASE t");
  }
}

TEST_F(StoreRows, PendingEntriesComeByDeviceThenSeqAndTheWalkHoldsOneRowAtATime) {
  // More than one page of keys, over two devices, some already applied.
  journal::Hash parents[2] = {};
  const std::string_view devices[2] = {kOtherDevice, kDevice};  // inserted out of order
  for (std::uint64_t seq = 1; seq <= 150; ++seq) {
    for (int d = 0; d < 2; ++d) {
      // Each device keeps its own parent hash, so the two chains grow side by side without mixing.
      const auto e = entry(devices[d], seq, parents[d]);
      parents[d] = e.entry_hash;
      // Seqs 7, 14 and so on up to 147 go in as applied, 21 for each device.
      const bool applied = seq % 7 == 0;
      ASSERT_TRUE(insert_entry(db(), drive_id(), e, applied ? std::optional(1) : std::nullopt));
    }
  }
  const auto all = must(unapplied_in_order(db(), drive_id()), "all");
  // 150 / 7 is 21 in integer division, so 129 entries stay pending per device and 258 in all.
  ASSERT_EQ(all.size(), 2u * (150 - 150 / 7));
  EXPECT_EQ(all.front().device_id, kDevice);  // "3b…" sorts before "9e…"
  EXPECT_EQ(all.front().sequence_number, 1u);
  EXPECT_EQ(all.back().device_id, kOtherDevice);

  // The walk sees the same rows in the same order even while it marks them applied.
  std::vector<JournalRow> walked;
  // The visitor updates the very rows the walk selects by, so the walk must neither skip nor
  // repeat a row when the pending set shrinks under it.
  ASSERT_TRUE(for_each_unapplied(db(), drive_id(), [&](const JournalRow& row) -> Result<void> {
                walked.push_back(row);
                return mark_applied(db(), drive_id(), row.device_id, row.sequence_number, 9);
              }).has_value());
  // The rows match in full because each was copied before being marked, when its applied time was
  // still empty.
  EXPECT_EQ(walked, all);
  EXPECT_TRUE(must(unapplied_in_order(db(), drive_id()), "none left").empty());
  EXPECT_EQ(must(count_unapplied_for_device(db(), drive_id(), kDevice), "count"), 0u);

  // A visit's failure stops the walk and is returned.
  exec("UPDATE sync_journal SET applied_at = NULL");
  int visits = 0;
  const auto stopped = for_each_unapplied(db(), drive_id(), [&](const JournalRow&) -> Result<void> {
    ++visits;
    return std::unexpected(SyncError::malformed("stop"));
  });
  EXPECT_EQ(stopped.error(), SyncError::malformed("stop"));
  EXPECT_EQ(visits, 1);

  const auto keys = must(unapplied_keys_for_device(db(), drive_id(), kDevice), "keys");
  // Clearing the applied times also reset the 21 entries stored as applied, so this device has 150
  // pending and not 129.
  ASSERT_EQ(keys.size(), 150u);
  // The keys come in seq order: index 149 holds seq 150.
  EXPECT_EQ(keys[149], (JournalKey{.device_id = std::string(kDevice),
                                   .sequence_number = 150,
                                   .operation_type = "node_trashed",
                                   .object_type = "node",
                                   .object_id = all.front().object_id}));
}

TEST_F(StoreRows, MarkingAnAppliedEntryKeepsItsFirstTime) {
  ASSERT_TRUE(insert_entry(db(), drive_id(), entry(kDevice, 1), std::nullopt).has_value());
  EXPECT_EQ(must(count_unapplied_for_device(db(), drive_id(), kDevice), "count"), 1u);
  ASSERT_TRUE(mark_applied(db(), drive_id(), kDevice, 1, 10).has_value());
  ASSERT_TRUE(mark_applied(db(), drive_id(), kDevice, 1, 20).has_value());
  // No entry has seq 5. Marking it succeeds and does nothing, so callers get no sign of a missing
  // entry.
  ASSERT_TRUE(mark_applied(db(), drive_id(), kDevice, 5, 20).has_value());
  EXPECT_EQ(must(entry_by_seq(db(), drive_id(), kDevice, 1), "row")->applied_at, 10);
}

TEST_F(StoreRows, EntriesOfAnObjectAreFoundAcrossDevices) {
  const std::string object = DeviceId::generate().to_string();
  ASSERT_TRUE(insert_entry(db(), drive_id(),
                           entry(kDevice, 1, {}, object, journal::OperationType::kDeviceAdded), 1)
                  .has_value());
  // The operation and the object must both match; the same object under another operation is not
  // found.
  EXPECT_TRUE(must(entry_exists_for_object(db(), drive_id(), "device_added", object), "found"));
  EXPECT_FALSE(must(entry_exists_for_object(db(), drive_id(), "device_revoked", object), "op"));
  // The only entry was written by kDevice, so excluding that device leaves none, while excluding
  // the other one below keeps it.
  EXPECT_EQ(
      must(entries_for_object_excluding_device(db(), drive_id(), "device_added", object, kDevice),
           "excluded")
          .size(),
      0u);
  EXPECT_EQ(must(entries_for_object_excluding_device(db(), drive_id(), "device_added", object,
                                                     kOtherDevice),
                 "others")
                .size(),
            1u);
}

TEST_F(StoreRows, ConflictsOpenOnceAndResolveOnce) {
  const auto node = drive_.root();
  EXPECT_FALSE(must(open_conflict(db(), drive_id(), node, ConflictType::kDeleteVsEdit), "none"));
  const auto local = VersionId::generate();
  const auto id = must(
      insert_conflict(db(), drive_id(), node, ConflictType::kDeleteVsEdit, local, std::nullopt, 30),
      "insert");
  // Stored later but detected earlier, at 20 against 30, so the list can show that it sorts by
  // detection time. It also shares the node, so the lookup below must tell the two apart by type.
  ASSERT_TRUE(insert_conflict(db(), drive_id(), node, ConflictType::kNameCollision, std::nullopt,
                              std::nullopt, 20)
                  .has_value());
  EXPECT_EQ(must(open_conflict(db(), drive_id(), node, ConflictType::kDeleteVsEdit), "open"), id);

  ASSERT_TRUE(resolve_conflict(db(), id, ResolutionType::kKeptLocal, 40).has_value());
  // The conflict is already resolved, so this call succeeds without replacing the first resolution
  // or its time. An unknown id is accepted in the same way.
  ASSERT_TRUE(resolve_conflict(db(), id, ResolutionType::kMerged, 50).has_value());
  ASSERT_TRUE(resolve_conflict(db(), ConflictId::generate(), ResolutionType::kMerged, 50));
  EXPECT_FALSE(must(open_conflict(db(), drive_id(), node, ConflictType::kDeleteVsEdit), "closed"));

  const auto rows = must(list_conflicts(db(), drive_id()), "list");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].conflict_type, ConflictType::kNameCollision);  // detected first
  EXPECT_EQ(rows[1], (ConflictRow{.id = id,
                                  .drive_id = drive_id(),
                                  .node_id = node,
                                  .conflict_type = ConflictType::kDeleteVsEdit,
                                  .local_version_id = local,
                                  .detected_at = 30,
                                  .resolved_at = 40,
                                  .resolution_type = ResolutionType::kKeptLocal}));

  // The name collision is the only conflict still open, so it alone gets the bad id. The lookup
  // treats an id that does not parse as no open conflict, not as a failed read.
  exec("PRAGMA foreign_keys = OFF; UPDATE conflicts SET id = 'x' WHERE resolved_at IS NULL");
  EXPECT_FALSE(must(open_conflict(db(), drive_id(), node, ConflictType::kNameCollision), "bad id"));
}

TEST(StoreRowsBlobs, EncodeBlobIsUnpaddedBase64Url) {
  // The bits of fb ff split into 62, 63 and 60, which are "-", "_" and "8" in the URL alphabet.
  // Standard base64 would write "+/8=", with characters that need escaping in a URL.
  EXPECT_EQ(encode_blob(Bytes{0xfb, 0xff}), "-_8");
  EXPECT_EQ(encode_blob(Bytes{}), "");
}

}  // namespace
}  // namespace tamblorix::sync::store_rows
