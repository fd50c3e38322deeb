// A provider in the hands of someone else: forged, replayed, truncated and forked journals, a
// revoked device that keeps writing, junk head keys, and every call and commit failing in turn.
//
// Three devices of one drive: the victim V (the device that made the drive, which knows the
// other two) pulls from F, the peer whose id sorts first, and N, the one after it, so that "the
// next device still runs" and "later devices are not visited" can both be seen.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "multi_device.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"
#include "tamblorix/sync/journal_gaps.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::testing {
namespace {

using contracts::ids::DeviceId;
using error::SyncError;
using provider_api::testing::FaultInjectingProvider;
using provider_api::testing::MemoryProvider;
using provider_api::testing::Operation;
using Codes = std::vector<std::string>;

base::Bytes bytes_of(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

std::string entry_key(const Device& device, std::uint64_t seq) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%012llu", static_cast<unsigned long long>(seq));
  return "journal/" + device.text() + "/" + digits;
}
std::string head_key(const Device& device) { return "heads/" + device.text(); }

class Scene {
 public:
  Scene() {
    const bool b_first = d_[1].text() < d_[2].text();
    f_ = &d_[b_first ? 1 : 2];
    n_ = &d_[b_first ? 2 : 1];
  }

  Device& v() { return d_[0]; }
  Device& f() { return *f_; }
  Device& n() { return *n_; }

  // F and N each publish a few entries (F: its announcement and `folders` folders).
  void publish(int folders = 3) {
    for (int i = 0; i < folders; ++i) f().create_folder(f().root(), "f" + std::to_string(i));
    synced(f(), *faulty_);
    n().create_folder(n().root(), "n");
    synced(n(), *faulty_);
  }

  void put(const std::string& key, const base::Bytes& body) {
    ASSERT_TRUE(base::runtime::block_on(
        memory_->put_object(key, provider_api::stream_from_bytes(body), body.size(), {})));
  }
  void remove(const std::string& key) {
    ASSERT_TRUE(base::runtime::block_on(memory_->delete_object(key)));
  }
  base::Bytes stored(const std::string& key) { return memory_->stored(key).value(); }

  base::Bytes journal_key() {
    const auto& key = must(v().session().keyring().domain(crypto::hierarchy::kSyncJournal), "key");
    return base::Bytes(key.get().span().begin(), key.get().span().end());
  }
  // An entry as `signer` signs it, about a new node.
  journal::SignedEntry forge(const crypto::sign::Ed25519KeyPair& signer, const std::string& drive,
                             const std::string& device, std::uint64_t seq,
                             const journal::Hash& parent) {
    const std::string node = NodeId::generate().to_string();
    const journal::EntryFields fields{.drive_id = drive,
                                      .device_id = device,
                                      .seq = seq,
                                      .operation = contracts::enums::OperationType::kNodeTrashed,
                                      .object_type = journal::JournalObjectType::kNode,
                                      .object_id = node,
                                      .created_at = 1'700'000'000,
                                      .parent_hash = parent};
    return must(journal::build_entry(signer, journal_key(), fields, bytes_of("{}")), "forge");
  }
  base::Bytes wire(const journal::SignedEntry& entry) {
    return must(entry.to_transport_json(), "entry json");
  }
  base::Bytes head_of(const crypto::sign::Ed25519KeyPair& signer, const std::string& drive,
                      const std::string& device, std::uint64_t seq, const journal::Hash& hash) {
    return must(journal::build_head(signer, drive, device, seq, hash).to_transport_json(), "head");
  }
  // F's stored entry `seq` as V holds it.
  journal::Hash hash_of(std::uint64_t seq) {
    return must(store_rows::entry_by_seq(v().db(), v().drive(), f().text(), seq), "row")
        .value()
        .entry_hash;
  }
  // The transport JSON of F's entry `seq` on the provider with one member changed.
  base::Bytes edited(std::uint64_t seq, const std::string& member,
                     const std::function<void(std::string&)>& edit) {
    const auto body = stored(entry_key(f(), seq));
    auto json = nlohmann::ordered_json::parse(body.begin(), body.end());
    auto text = json.at(member).get<std::string>();
    edit(text);
    json[member] = text;
    return bytes_of(json.dump());
  }
  std::string drive_text() { return v().drive().to_string(); }
  const crypto::sign::Ed25519KeyPair& f_key() { return f().identity().signing_key(); }

  SharedDrive d_{3};
  Device* f_;
  Device* n_;
  std::shared_ptr<MemoryProvider> memory_ =
      std::make_shared<MemoryProvider>(MemoryProvider::Options{.page_size = 2});
  std::shared_ptr<FaultInjectingProvider> faulty_ =
      std::make_shared<FaultInjectingProvider>(memory_);
};

class Adversarial : public ::testing::Test, public Scene {};

// Forged objects of F met on V's first pull: an integrity event, nothing of F stored, and N's
// entries still taken.
TEST_F(Adversarial, ForgedObjectsAreRecordedAndTheirDeviceSkipped) {
  const struct {
    const char* name;
    std::function<void(Scene&)> forge;
    const char* code;
  } rows[] = {
      {"other key",
       [](Scene& t) {
         const auto other = crypto::sign::Ed25519KeyPair::generate();
         t.put(entry_key(t.f(), 1),
               t.wire(t.forge(other, t.drive_text(), t.f().text(), 1, journal::Hash{})));
       },
       "signature_invalid"},
      {"payload bit",
       [](Scene& t) {
         t.put(entry_key(t.f(), 1), t.edited(1, "payload", [](std::string& s) {
           s[s.size() / 2] = s[s.size() / 2] == 'A' ? 'B' : 'A';
         }));
       },
       "payload_hash_mismatch"},
      {"entryHash bit",
       [](Scene& t) {
         t.put(entry_key(t.f(), 1),
               t.edited(1, "entryHash", [](std::string& s) { s[0] = s[0] == 'A' ? 'B' : 'A'; }));
       },
       "entry_hash_mismatch"},
      {"another drive's head",
       [](Scene& t) {
         t.put(head_key(t.f()), t.head_of(t.f_key(), DriveId::generate().to_string(), t.f().text(),
                                          1, journal::Hash{}));
       },
       "head_invalid"},
      {"a head naming another device",
       [](Scene& t) {
         t.put(head_key(t.f()),
               t.head_of(t.f_key(), t.drive_text(), t.n().text(), 1, journal::Hash{}));
       },
       "head_device_mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene t;
    t.publish();
    row.forge(t);
    auto report = t.v().sync(*t.faulty_);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->counts.integrity_failures, 1u);
    EXPECT_EQ(t.v().integrity_codes(), Codes{row.code});
    EXPECT_EQ(t.v().stored_of(t.f()), 0);
    EXPECT_GT(t.v().stored_of(t.n()), 0);
  }
}

// Objects of F changed after V has stored its first entries: replayed, truncated or forked
// journals. `stored` is what V holds of F afterwards, counted from what it held before.
TEST_F(Adversarial, ReplayedTruncatedAndForkedJournals) {
  const struct {
    const char* name;
    // F's journal is at `n` entries, all held by V; F may write more before this runs.
    std::function<void(Scene&, std::uint64_t n)> change;
    Codes codes;
    std::int64_t more_stored;  // entries of F that V stores in the pass, beyond n
  } rows[] = {
      {"seq n+2 (parent n) under key n+1",
       [](Scene& t, std::uint64_t n) {
         const auto forged = t.forge(t.f_key(), t.drive_text(), t.f().text(), n + 2, t.hash_of(n));
         t.put(entry_key(t.f(), n + 1), t.wire(forged));
         t.put(head_key(t.f()),
               t.head_of(t.f_key(), t.drive_text(), t.f().text(), n + 2, forged.entry_hash));
       },
       {"malformed"},
       0},
      {"another drive's entry",
       [](Scene& t, std::uint64_t n) {
         const auto forged =
             t.forge(t.f_key(), DriveId::generate().to_string(), t.f().text(), n + 1, t.hash_of(n));
         t.put(entry_key(t.f(), n + 1), t.wire(forged));
         t.put(head_key(t.f()),
               t.head_of(t.f_key(), t.drive_text(), t.f().text(), n + 1, forged.entry_hash));
       },
       {"malformed"},
       0},
      {"a stored entry again",
       [](Scene& t, std::uint64_t n) {
         t.put(entry_key(t.f(), n + 1), t.stored(entry_key(t.f(), n)));
         t.put(head_key(t.f()),
               t.head_of(t.f_key(), t.drive_text(), t.f().text(), n + 1, t.hash_of(n)));
       },
       {"chain_broken"},
       0},
      {"entries n+1..n+5 missing",
       [](Scene& t, std::uint64_t n) {
         for (int i = 0; i < 5; ++i) t.f().create_folder(t.f().root(), "g" + std::to_string(i));
         synced(t.f(), *t.faulty_);
         for (std::uint64_t seq = n + 1; seq <= n + 5; ++seq) t.remove(entry_key(t.f(), seq));
       },
       {"journal_gap"},
       0},
      {"the stored entry n deleted remotely",
       [](Scene& t, std::uint64_t n) {
         t.f().create_folder(t.f().root(), "g");
         synced(t.f(), *t.faulty_);
         t.remove(entry_key(t.f(), n));
       },
       {},
       1},
      {"seq n with another hash",
       [](Scene& t, std::uint64_t n) {
         const auto fork = t.forge(t.f_key(), t.drive_text(), t.f().text(), n, t.hash_of(n - 1));
         t.put(entry_key(t.f(), n), t.wire(fork));
       },
       {"equivocation"},
       0},
      {"a head at n with another hash",
       [](Scene& t, std::uint64_t n) {
         t.put(head_key(t.f()),
               t.head_of(t.f_key(), t.drive_text(), t.f().text(), n, journal::Hash{7}));
       },
       {"equivocation"},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene t;
    t.publish();
    synced(t.v(), *t.faulty_);
    const std::uint64_t n = t.f().last_own();
    ASSERT_EQ(t.v().stored_of(t.f()), static_cast<std::int64_t>(n));
    // N writes on, so that V's pass is seen to go on past F.
    t.n().create_folder(t.n().root(), "later");
    synced(t.n(), *t.faulty_);
    const std::int64_t n_before = t.v().stored_of(t.n());
    row.change(t, n);
    auto report = t.v().sync(*t.faulty_);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(t.v().integrity_codes(), row.codes);
    EXPECT_EQ(t.v().stored_of(t.f()), static_cast<std::int64_t>(n) + row.more_stored);
    EXPECT_EQ(t.v().stored_of(t.n()), n_before + 1);
  }
}

// A long chain is fetched and checked a batch at a time (batches of 128 entries here), yet a bad
// entry anywhere in it ends F's chain at that entry, with the first check that entry fails, and
// nothing after it is stored; N's entries are still taken.
TEST_F(Adversarial, ABadEntryDeepInALongChainEndsItThere) {
  const auto other_key = [](Scene& t, std::uint64_t seq) {
    const auto other = crypto::sign::Ed25519KeyPair::generate();
    t.put(entry_key(t.f(), seq),
          t.wire(t.forge(other, t.drive_text(), t.f().text(), seq, journal::Hash{})));
  };
  const struct {
    const char* name;
    std::function<void(Scene&)> spoil;
    const char* code;
    std::int64_t stored;
  } rows[] = {
      {"another key at 128, the last of a batch", [&](Scene& t) { other_key(t, 128); },
       "signature_invalid", 127},
      {"a payload bit at 130, another key at 200",
       [&](Scene& t) {
         t.put(entry_key(t.f(), 130), t.edited(130, "payload", [](std::string& s) {
           s[s.size() / 2] = s[s.size() / 2] == 'A' ? 'B' : 'A';
         }));
         other_key(t, 200);
       },
       "payload_hash_mismatch", 129},
      {"entry 140 again at 141",
       [](Scene& t) { t.put(entry_key(t.f(), 141), t.stored(entry_key(t.f(), 140))); },
       "chain_broken", 140},
      {"240 withheld, another key at 250",
       [&](Scene& t) {
         t.remove(entry_key(t.f(), 240));
         other_key(t, 250);
       },
       "journal_gap", 239},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene t;
    t.publish(260);
    row.spoil(t);
    auto report = t.v().sync(*t.faulty_);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->counts.integrity_failures, 1u);
    EXPECT_EQ(t.v().integrity_codes(), Codes{row.code});
    EXPECT_EQ(t.v().stored_of(t.f()), row.stored);
    EXPECT_GT(t.v().stored_of(t.n()), 0);
  }
}

// Entries held back below F's signed head: each pass says so in the gap V keeps (which device,
// how many entries, since when), the audit log says it once per gap, and the gap goes once the
// entries come back.
TEST_F(Adversarial, WithheldEntriesAreAGapKeptAndAuditedOncePerGap) {
  publish(1);
  synced(v(), *faulty_);
  const std::uint64_t n = f().last_own();
  for (int i = 0; i < 3; ++i) f().create_folder(f().root(), "g" + std::to_string(i));
  synced(f(), *faulty_);
  // n+1 withheld: n+2 and n+3 are there but cannot be taken past it.
  const auto withheld = stored(entry_key(f(), n + 1));
  remove(entry_key(f(), n + 1));
  const auto gaps = [&] {
    return must(journal_gaps::list(v().db(), v().drive()), "listing the gaps");
  };
  const auto gap_events = [&] {
    return v().count(
        "SELECT COUNT(*) FROM audit_events WHERE event_type = 'sync_integrity_failure' AND "
        "device_id = '" + f().text() + "'");
  };

  const auto first = synced(v(), *faulty_);
  EXPECT_EQ(first.integrity_failures, 1u);
  ASSERT_EQ(gaps().size(), 1u);
  const journal_gaps::JournalGap found = gaps().front();
  EXPECT_EQ(found.device_id, f().text());
  EXPECT_EQ(found.from_seq, n + 1);
  EXPECT_EQ(found.missing(), 3u);
  EXPECT_GT(found.since, 0);
  EXPECT_EQ(v().integrity_codes(), Codes{"journal_gap"});
  EXPECT_EQ(gap_events(), 1);

  // Still withheld while F writes on: the same gap, grown, audited no more.
  f().create_folder(f().root(), "later");
  synced(f(), *faulty_);
  EXPECT_EQ(synced(v(), *faulty_).integrity_failures, 0u);
  ASSERT_EQ(gaps().size(), 1u);
  EXPECT_EQ(gaps().front().missing(), 4u);
  EXPECT_EQ(gaps().front().since, found.since);
  EXPECT_EQ(gap_events(), 1);

  // Given back: everything is taken and the gap is gone.
  put(entry_key(f(), n + 1), withheld);
  synced(v(), *faulty_);
  EXPECT_TRUE(gaps().empty());
  EXPECT_EQ(v().stored_of(f()), static_cast<std::int64_t>(f().last_own()));

  // A later gap is a new one: audited again.
  f().create_folder(f().root(), "again");
  f().create_folder(f().root(), "and again");
  synced(f(), *faulty_);
  remove(entry_key(f(), f().last_own() - 1));
  EXPECT_EQ(synced(v(), *faulty_).integrity_failures, 1u);
  ASSERT_EQ(gaps().size(), 1u);
  EXPECT_EQ(gaps().front().from_seq, f().last_own() - 1);
  EXPECT_EQ(gap_events(), 2);
}

// An old head of F (below what V stores) is a rollback: recorded, and the pass ends before N.
TEST_F(Adversarial, AnOldHeadEndsThePassBeforeLaterDevices) {
  publish(1);
  const std::uint64_t old_seq = f().last_own();
  const auto old_head = stored(head_key(f()));
  f().create_folder(f().root(), "more");
  synced(f(), *faulty_);
  synced(v(), *faulty_);
  n().create_folder(n().root(), "later");
  synced(n(), *faulty_);
  const std::int64_t n_before = v().stored_of(n());
  faulty_->add_fault({.operation = Operation::kGetObject, .key = head_key(f()), .body = old_head});
  v().create_folder(v().root(), "unpushed");
  EXPECT_EQ(v().sync(*faulty_),
            std::unexpected(SyncError::rollback_detected(f().text(), old_seq, f().last_own())));
  EXPECT_EQ(v().integrity_codes(), Codes{"rollback_detected"});
  EXPECT_EQ(v().stored_of(n()), n_before);
  EXPECT_FALSE(memory_->stored(entry_key(v(), v().last_own())).has_value());
}

// An entry of V's own that it has not marked as published, replaced on the provider by other
// bytes, is an equivocation found when the push is refused.
TEST_F(Adversarial, AReplacedOwnEntryIsAnEquivocationAtThePush) {
  synced(v(), *faulty_);
  v().create_folder(v().root(), "unmarked");
  const std::uint64_t seq = v().last_own();
  put(entry_key(v(), seq), bytes_of("{\"someone\":\"else\"}"));
  EXPECT_EQ(v().sync(*faulty_), std::unexpected(SyncError::equivocation(v().text(), seq)));
  EXPECT_EQ(v().integrity_codes(), Codes{"equivocation"});
  EXPECT_EQ(v().pushed_mark(), seq - 1);
}

// Junk under "heads/": the bare prefix and deeper keys are no devices; an unknown id, a text
// that is no id, and other spellings of a known device's id are unknown devices.
TEST_F(Adversarial, JunkHeadKeysAreIgnoredOrUnknownDevices) {
  publish();
  std::string upper = f().text();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  faulty_->add_fault(
      {.operation = Operation::kListObjects,
       .extra_keys = {"heads/", "heads/a/b", "heads/" + DeviceId::generate().to_string(),
                      "heads/not-a-uuid", "heads/" + upper, "heads/{" + f().text() + "}",
                      "heads/urn:uuid:" + f().text()}});
  const auto report = v().sync(*faulty_);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->counts.integrity_failures, 5u);
  EXPECT_EQ(v().integrity_codes(), Codes(5, "unknown_device"));
  EXPECT_EQ(v().stored_of(f()), static_cast<std::int64_t>(f().last_own()));
  EXPECT_EQ(v().stored_of(n()), static_cast<std::int64_t>(n().last_own()));
}

// A device revoked on V keeps writing: its entries are stored, never applied, and give one
// revoked_device_write conflict while that conflict stays open.
TEST_F(Adversarial, ARevokedDeviceKeepsWritingInLaterPasses) {
  publish();
  synced(v(), *faulty_);
  const auto f_id = f().identity().device_id();
  must(store_rows::record_device_revocation(v().db(), v().drive(), f_id, 200), "revocation");
  must(store_rows::set_device_trust(v().db(), f_id, contracts::enums::TrustState::kRevoked, 200),
       "trust");
  for (int pass = 0; pass < 2; ++pass) {
    f().create_folder(f().root(), "after" + std::to_string(pass));
    synced(f(), *faulty_);
    const auto report = v().sync(*faulty_);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->counts.pulled, 1u);
    EXPECT_EQ(report->counts.applied, 0u);
  }
  EXPECT_EQ(v().integrity_codes(), Codes{"revoked_device_write"});
  EXPECT_EQ(v().count("SELECT COUNT(*) FROM conflicts WHERE conflict_type = "
                      "'revoked_device_write' AND resolved_at IS NULL"),
            1);
  EXPECT_EQ(v().count("SELECT COUNT(*) FROM sync_journal WHERE device_id = '" + f().text() +
                      "' AND applied_at IS NULL"),
            2);
}

// With 49,999 entries of F waiting on V, one more is stored and the next is refused: an overflow
// event for F, while the pass still takes N's entry, applies it and pushes V's own.
TEST_F(Adversarial, AFullBacklogTakesOneMoreEntryAndThePassGoesOn) {
  publish(0);
  synced(v(), *faulty_);
  const std::string drive = drive_text();
  const std::string device = f().text();
  const auto key = journal_key();
  std::uint64_t seq = f().last_own();
  journal::Hash parent = hash_of(seq);
  // Each waits for a node no device has, as entries do until the node arrives.
  const auto next = [&] {
    const std::string node = NodeId::generate().to_string();
    const std::string payload = R"({"nameSealed":"AAAA","nodeId":")" + node + R"(","revision":0})";
    const journal::EntryFields fields{.drive_id = drive,
                                      .device_id = device,
                                      .seq = ++seq,
                                      .operation = contracts::enums::OperationType::kNodeRenamed,
                                      .object_type = journal::JournalObjectType::kNode,
                                      .object_id = node,
                                      .created_at = 1'700'000'000,
                                      .parent_hash = parent};
    auto entry = must(journal::build_entry(f_key(), key, fields, bytes_of(payload)), "entry");
    parent = entry.entry_hash;
    return entry;
  };
  {
    auto tx = must(core::db::Transaction::begin(v().db()), "begin");
    for (std::uint64_t i = 0; i + 1 < engine::kUnappliedBudget; ++i) {
      must(store_rows::insert_entry(v().db(), v().drive(), next(), std::nullopt), "store");
    }
    must(tx.commit(), "commit");
  }
  const auto stored_first = seq;
  for (int i = 0; i < 2; ++i) {
    const auto entry = next();
    put(entry_key(f(), entry.seq), wire(entry));
  }
  put(head_key(f()), head_of(f_key(), drive, device, seq, parent));
  n().create_folder(n().root(), "applied");
  synced(n(), *faulty_);
  v().create_folder(v().root(), "pushed");

  const auto report = v().sync(*faulty_);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->counts.pulled, 2u);  // F's one more, N's folder
  EXPECT_EQ(report->counts.applied, 1u);
  EXPECT_EQ(report->counts.pushed, 1u);
  EXPECT_EQ(report->counts.integrity_failures, 1u);
  EXPECT_EQ(v().integrity_codes(), Codes{"journal_buffer_overflow"});
  EXPECT_EQ(v().stored_of(f()), static_cast<std::int64_t>(stored_first + 1));
}

// What must hold on V after any pass that ended early and a clean pass after it.
void expect_sound(Scene& t, const engine::PassReport& clean, std::int64_t stored_before,
                  std::size_t own_on_provider_before) {
  Device& v = t.v();
  // Chains contiguous: every device's stored seqs are 1..max.
  EXPECT_EQ(v.count("SELECT COUNT(*) FROM (SELECT device_id FROM sync_journal GROUP BY device_id"
                    " HAVING COUNT(*) <> MAX(sequence_number) OR MIN(sequence_number) <> 1)"),
            0);
  const std::uint64_t last = v.last_own();
  EXPECT_EQ(v.pushed_mark(), last);
  const auto head = nlohmann::json::parse(t.stored(head_key(v)));
  EXPECT_EQ(head.at("latestSeq").get<std::uint64_t>(), last);
  for (std::uint64_t seq = 1; seq <= last; ++seq) {
    const auto row = must(store_rows::entry_by_seq(v.db(), v.drive(), v.text(), seq), "own row");
    EXPECT_EQ(t.memory_->stored(entry_key(v, seq)),
              must(must(row.value().to_signed_entry(), "entry").to_transport_json(), "json"))
        << seq;
  }
  EXPECT_EQ(v.count("SELECT COUNT(*) FROM (SELECT 1 FROM conflicts WHERE resolved_at IS NULL"
                    " GROUP BY node_id, conflict_type HAVING COUNT(*) > 1)"),
            0);
  EXPECT_EQ(v.pending(), 0);
  // The clean pass counts only what it did itself.
  const std::int64_t remote_stored =
      v.count("SELECT COUNT(*) FROM sync_journal WHERE device_id <> '" + v.text() + "'");
  EXPECT_EQ(static_cast<std::int64_t>(clean.counts.pulled), remote_stored - stored_before);
  EXPECT_EQ(clean.counts.pushed, last - own_on_provider_before);
}

// A scene where V's pass reads, checks, fetches, applies and writes: V holds the first entries
// of F and N, both wrote more since, and V has entries of its own to publish.
void prepare_for_faults(Scene& t) {
  t.publish(1);
  synced(t.v(), *t.faulty_);
  t.f().create_folder(t.f().root(), "f-more");
  synced(t.f(), *t.faulty_);
  t.n().create_folder(t.n().root(), "n-more");
  synced(t.n(), *t.faulty_);
  t.v().create_folder(t.v().root(), "v-more");
}

std::size_t own_entries_on(Scene& t) {
  std::size_t count = 0;
  for (const auto& key : t.memory_->keys()) count += key.starts_with("journal/" + t.v().text());
  return count;
}

// Each provider call of V's pass fails in turn, then each commit; a clean pass afterwards
// leaves V as if nothing had failed.
TEST_F(Adversarial, EveryCallAndEveryCommitFailingInTurnLeavesASoundDrive) {
  for (const bool commits : {false, true}) {
    std::size_t failed_passes = 0;
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE((commits ? "commit " : "call ") + std::to_string(n));
      Scene t;
      prepare_for_faults(t);
      std::size_t seen = 0;
      if (commits) {
        t.v().gate_commits([&seen, n] { return ++seen != n; });
      } else {
        t.faulty_->add_fault({.error = provider_api::ProviderError::unavailable("cut"),
                              .call_number = t.faulty_->total_calls() + n});
      }
      const std::size_t calls_before = t.faulty_->total_calls();
      const auto faulted = t.v().sync(*t.faulty_);
      const bool reached = commits ? seen >= n : t.faulty_->total_calls() - calls_before >= n;
      t.faulty_->clear_faults();
      t.v().gate_commits({});
      const std::int64_t stored_before = t.v().count(
          "SELECT COUNT(*) FROM sync_journal WHERE device_id <> '" + t.v().text() + "'");
      const std::size_t own_before = own_entries_on(t);
      const auto clean = t.v().sync(*t.faulty_);
      ASSERT_TRUE(clean.has_value()) << clean.error();
      expect_sound(t, *clean, stored_before, own_before);
      if (!reached) {
        EXPECT_TRUE(faulted.has_value());
        break;
      }
      failed_passes += !faulted.has_value();
      ASSERT_LT(n, 200u);
    }
    // Most failures end the pass; those inside one device's chain only skip that device.
    EXPECT_GE(failed_passes, commits ? 2u : 8u) << (commits ? "commits" : "calls");
  }
}

}  // namespace
}  // namespace tamblorix::sync::testing
