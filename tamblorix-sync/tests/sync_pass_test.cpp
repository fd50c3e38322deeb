#include "tamblorix/sync/sync_pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "multi_device.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/setting_records.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "test_support.hpp"

namespace tamblorix::sync::engine {
namespace {

using error::SyncError;
using provider_api::ProviderError;
using provider_api::testing::Fault;
using provider_api::testing::FaultInjectingProvider;
using provider_api::testing::ForwardingProvider;
using provider_api::testing::MemoryProvider;
using provider_api::testing::Operation;
using testing::SharedDrive;
using testing::synced;

base::Bytes bytes_of(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

class SyncPass : public ::testing::Test {
 public:
  void put(const std::string& key, const base::Bytes& body) {
    ASSERT_TRUE(base::runtime::block_on(
        memory_->put_object(key, provider_api::stream_from_bytes(body), body.size(), {})));
  }
  void remove(const std::string& key) {
    ASSERT_TRUE(base::runtime::block_on(memory_->delete_object(key)));
  }
  Result<std::vector<std::string>> heads() {
    return base::runtime::block_on(list_head_devices(*faulty_));
  }

  std::shared_ptr<MemoryProvider> memory_ =
      std::make_shared<MemoryProvider>(MemoryProvider::Options{.page_size = 2});
  std::shared_ptr<FaultInjectingProvider> faulty_ =
      std::make_shared<FaultInjectingProvider>(memory_);
};

TEST_F(SyncPass, FetchBytesReadsWholeObjectsWithinTheirBound) {
  put("k", bytes_of("12345"));
  const auto fetch = [&](std::string key, std::uint64_t bound) {
    return base::runtime::block_on(fetch_bytes(*faulty_, std::move(key), bound));
  };
  using Fetched = Result<std::optional<base::Bytes>>;
  EXPECT_EQ(fetch("k", 5), Fetched(bytes_of("12345")));
  EXPECT_EQ(fetch("missing", 5), Fetched(std::nullopt));
  EXPECT_EQ(fetch("k", 4), std::unexpected(SyncError::provider("provider_internal_error")));
  faulty_->add_fault(
      {.operation = Operation::kGetObject, .error = ProviderError::quota_exceeded()});
  EXPECT_EQ(fetch("k", 5), std::unexpected(SyncError::provider("quota_exceeded")));
}

// Device texts only: the bare prefix and deeper keys are not devices; pages and duplicates
// (a listing may repeat a key across pages) give one sorted list.
TEST_F(SyncPass, HeadListingKeepsEachDeviceKeyOnceInByteOrder) {
  for (const char* key : {"heads/b", "heads/a", "heads/a/b", "heads/C", "journal/x/1", "headsx"}) {
    put(key, bytes_of("h"));
  }
  faulty_->add_fault({.operation = Operation::kListObjects,
                      .times = 1,
                      .extra_keys = {"heads/", "heads/b", "heads/0"}});
  EXPECT_EQ(heads(), (std::vector<std::string>{"0", "C", "a", "b"}));
  EXPECT_EQ(faulty_->calls(Operation::kListObjects), 2u);  // pages of two
}

// A server that hands out a token it gave before, or never stops handing out new ones, would
// hold the pass for ever.
class EndlessListing final : public ForwardingProvider {
 public:
  using ForwardingProvider::ForwardingProvider;
  provider_api::Task<provider_api::ObjectListing> list_objects(
      std::string, std::optional<std::string>) override {
    co_return provider_api::ObjectListing{.objects = {},
                                          .continuation_token = std::to_string(++pages_)};
  }
  std::atomic<std::size_t> pages_{0};
};

TEST_F(SyncPass, AHeadListingThatDoesNotEndIsRefused) {
  put("heads/a", bytes_of("h"));
  faulty_->add_fault({.operation = Operation::kListObjects, .token = "again"});
  core::testing::LogCapture log;
  EXPECT_EQ(heads(), std::unexpected(SyncError::provider("provider_internal_error")));
  EXPECT_EQ(faulty_->calls(Operation::kListObjects), 2u);  // "again" is refused when seen twice
  ASSERT_FALSE(log.lines().empty());
  EXPECT_TRUE(log.lines().back().starts_with("warning listing of heads does not end"));

  EndlessListing endless(memory_);
  EXPECT_EQ(base::runtime::block_on(list_head_devices(endless)),
            std::unexpected(SyncError::provider("provider_internal_error")));
  EXPECT_EQ(endless.pages_, kMaxHeadPages);

  // The pass ends with it before anything is pushed.
  SharedDrive d(1);
  faulty_->clear_faults();
  faulty_->add_fault({.operation = Operation::kListObjects, .token = "again"});
  EXPECT_EQ(d[0].sync(*faulty_), std::unexpected(SyncError::provider("provider_internal_error")));
  EXPECT_EQ(memory_->keys(), (std::vector<std::string>{"heads/a"}));
}

// A new device: announced, every entry written from 1, the head last. Entries already on the
// provider with the same bytes are accepted without being counted; lost ones are written again.
TEST_F(SyncPass, OwnEntriesArePublishedOnceAndTheHeadLast) {
  SharedDrive d(1);
  auto& a = d[0];
  a.create_folder(a.root(), "one");
  auto first = a.sync(*faulty_);
  ASSERT_TRUE(first.has_value()) << first.error();
  // device_added of itself, node_created.
  EXPECT_EQ(first->counts, (SyncReport{.pushed = 2}));
  EXPECT_EQ(a.last_own(), 2u);
  EXPECT_EQ(a.pushed_mark(), 2u);
  ASSERT_TRUE(memory_->stored("heads/" + a.text()).has_value());
  EXPECT_EQ(synced(a, *faulty_), SyncReport{});

  // The mark lost and the head gone: everything is offered again, found identical, not counted.
  ASSERT_TRUE(core::db::delete_setting(a.db(), a.drive(), store_rows::kLastPushedSeqKey));
  remove("heads/" + a.text());
  EXPECT_EQ(synced(a, *faulty_), SyncReport{});
  EXPECT_EQ(a.pushed_mark(), 2u);
  // An entry the provider lost below its head is written again once the head no longer names it.
  remove("journal/" + a.text() + "/000000000002");
  remove("heads/" + a.text());
  ASSERT_TRUE(core::db::delete_setting(a.db(), a.drive(), store_rows::kLastPushedSeqKey));
  EXPECT_EQ(synced(a, *faulty_), (SyncReport{.pushed = 1}));
  EXPECT_TRUE(a.integrity_codes().empty());
}

// Entries go out several at a time. One that fails stops the mark before it, whatever landed
// after it, and keeps the head back; an entry below it still in flight ends first and counts. The
// next pass writes what is missing and finds the rest identical.
TEST_F(SyncPass, AnEntryFailingAmidOthersStopsTheMarkBeforeIt) {
  SharedDrive d(1);
  auto& a = d[0];
  for (int i = 0; i < 20; ++i) a.create_folder(a.root(), "f" + std::to_string(i));
  const auto key = [&](std::uint64_t seq) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%012llu", static_cast<unsigned long long>(seq));
    return "journal/" + a.text() + "/" + digits;
  };
  faulty_->add_fault({.operation = Operation::kPutObject,
                      .key = key(3),
                      .delay = std::chrono::milliseconds(300),
                      .times = 1});
  faulty_->add_fault({.operation = Operation::kPutObject,
                      .key = key(5),
                      .error = ProviderError::unavailable("down"),
                      .times = 1});
  EXPECT_EQ(a.sync(*faulty_), std::unexpected(SyncError::provider("provider_unavailable")));
  const std::uint64_t last = a.last_own();  // 20 node_created, the device_added of itself
  ASSERT_EQ(last, 21u);
  EXPECT_EQ(a.pushed_mark(), 4u);
  EXPECT_TRUE(memory_->stored(key(3)).has_value());
  EXPECT_FALSE(memory_->stored(key(5)).has_value());
  EXPECT_FALSE(memory_->stored("heads/" + a.text()).has_value());

  std::uint64_t landed = 0;
  for (std::uint64_t seq = 1; seq <= last; ++seq) landed += memory_->stored(key(seq)) ? 1 : 0;
  ASSERT_LT(landed, last);
  EXPECT_EQ(synced(a, *faulty_), (SyncReport{.pushed = last - landed}));
  EXPECT_EQ(a.pushed_mark(), last);
  for (std::uint64_t seq = 1; seq <= last; ++seq) EXPECT_TRUE(memory_->stored(key(seq))) << seq;
  EXPECT_TRUE(memory_->stored("heads/" + a.text()).has_value());
  EXPECT_TRUE(a.integrity_codes().empty());
}

// The head is read back only where the provider promises to show a write at once; bytes other
// than those written end the pass.
TEST_F(SyncPass, TheHeadIsReadBackWhenTheProviderPromisesIt) {
  const struct {
    bool read_after_write;
    bool altered;
    std::size_t head_reads;  // the own head before the push, the read-back
    bool fails;
  } rows[] = {
      {true, false, 2, false},
      {false, false, 1, false},
      {false, true, 1, false},
      {true, true, 2, true},
  };
  for (const auto& row : rows) {
    SharedDrive d(1);
    auto memory = std::make_shared<MemoryProvider>();
    FaultInjectingProvider faulty(memory);
    auto flags = memory->capabilities();
    flags.read_after_write = row.read_after_write;
    faulty.set_capabilities(flags);
    const std::string head = "heads/" + d[0].text();
    if (row.altered) {
      faulty.add_fault(
          {.operation = Operation::kGetObject, .key = head, .skip = 1, .body = bytes_of("{}")});
    }
    const auto report = d[0].sync(faulty);
    const std::size_t reads = faulty.calls(Operation::kGetObject);
    EXPECT_EQ(reads, row.head_reads) << row.read_after_write << row.altered;
    if (row.fails) {
      EXPECT_EQ(report, std::unexpected(SyncError::provider("integrity_mismatch")));
      EXPECT_EQ(d[0].integrity_codes(), std::vector<std::string>{"head_readback_mismatch"});
    } else {
      EXPECT_TRUE(report.has_value()) << row.read_after_write << row.altered;
      EXPECT_TRUE(d[0].integrity_codes().empty());
    }
  }
}

// The own head: ahead of the local journal it is an equivocation that ends the pass before
// anything is written; unverifiable it is recorded and the push goes on from the mark.
TEST_F(SyncPass, AnOwnHeadAheadEndsThePassAndAnUnverifiableOneIsRecorded) {
  SharedDrive d(1);
  auto& a = d[0];
  ASSERT_TRUE(a.sync(*faulty_).has_value());
  const std::string head = "heads/" + a.text();
  const auto ahead = journal::build_head(a.identity().signing_key(), a.drive().to_string(),
                                         a.text(), 5, journal::Hash{});
  put(head, must(ahead.to_transport_json(), "head"));
  a.create_folder(a.root(), "x");
  EXPECT_EQ(a.sync(*faulty_), std::unexpected(SyncError::equivocation(a.text(), 5)));
  EXPECT_EQ(a.integrity_codes(), std::vector<std::string>{"equivocation"});
  EXPECT_FALSE(memory_->stored("journal/" + a.text() + "/000000000002").has_value());

  put(head, bytes_of("not a head"));
  EXPECT_EQ(synced(a, *faulty_), (SyncReport{.pushed = 1, .integrity_failures = 1}));
  EXPECT_EQ(a.integrity_codes(),
            (std::vector<std::string>{"equivocation", "own_head_unverifiable"}));
}

// A refusal that every pass meets again (a head that does not verify, a head of a device the
// drive never admitted) is recorded once; a new bad head is a new refusal.
TEST_F(SyncPass, EachRefusalIsRecordedOnceHoweverManyPassesMeetIt) {
  SharedDrive d(2);
  auto& a = d[0];
  auto& b = d[1];
  ASSERT_TRUE(b.sync(*faulty_).has_value());
  put("heads/" + b.text(), bytes_of("not a head"));
  const std::string stranger = contracts::ids::DeviceId::generate().to_string();
  put("heads/" + stranger, bytes_of("whatever"));

  const auto codes = [&] {
    auto found = a.integrity_codes();
    std::sort(found.begin(), found.end());  // the devices are visited in the order of their ids
    return found;
  };
  EXPECT_EQ(synced(a, *faulty_).integrity_failures, 2u);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(synced(a, *faulty_).integrity_failures, 0u);
  EXPECT_EQ(codes(), (std::vector<std::string>{"malformed", "unknown_device"}));

  put("heads/" + b.text(), bytes_of("another bad head"));
  EXPECT_EQ(synced(a, *faulty_).integrity_failures, 1u);
  EXPECT_EQ(codes(), (std::vector<std::string>{"malformed", "malformed", "unknown_device"}));
}

// Another drive's journals in the same place: the pass refuses to mix this drive's in, before it
// writes anything there, and the refusal is no integrity event of this drive.
TEST_F(SyncPass, AProviderHoldingAnotherDrivesJournalsIsRefusedBeforeAnythingIsWritten) {
  SharedDrive mine(1);
  SharedDrive theirs(1);
  ASSERT_TRUE(theirs[0].sync(*faulty_).has_value());
  const auto other = base::runtime::block_on(other_drive_on(*faulty_, mine[0].drive().to_string()));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, theirs[0].drive().to_string());
  EXPECT_EQ(base::runtime::block_on(other_drive_on(*faulty_, theirs[0].drive().to_string())),
            Result<std::optional<std::string>>(std::nullopt));

  const auto refused = mine[0].sync(*faulty_);
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().drive_error());
  EXPECT_EQ(refused.error().drive_error()->kind(), contracts::error::ErrorKind::kInvalidInput);
  EXPECT_EQ(refused.error().drive_error()->detail(), kOtherDriveDetail);
  EXPECT_FALSE(memory_->stored("heads/" + mine[0].text()).has_value());
  EXPECT_FALSE(memory_->stored("journal/" + mine[0].text() + "/000000000001").has_value());
  EXPECT_TRUE(mine[0].integrity_codes().empty());
}

TEST_F(SyncPass, AProviderWhoseCreateOnlyWritesAreNotAtomicIsNamedInTheReport) {
  SharedDrive d(1);
  for (const auto atomic : {std::optional<bool>{}, std::optional<bool>{true}}) {
    auto report = d[0].sync(*faulty_, {.create_only_atomic = atomic});
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->warnings.empty());
  }
  auto report = d[0].sync(*faulty_, {.create_only_atomic = false});
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->warnings, std::vector<std::string>{std::string(kWarnCreateOnlyNotAtomic)});
}

// A failed apply ends the pass before the push; what the pull stored stays for the next pass.
TEST_F(SyncPass, AFailedApplyPushesNothingAndKeepsWhatWasPulled) {
  SharedDrive d(2);
  auto& a = d[0];
  auto& b = d[1];
  synced(b, *faulty_);
  // B's second entry, its payload sealed under a key that is not the drive's.
  const std::string drive = a.drive().to_string();
  const std::string device = b.text();
  const std::string node = contracts::ids::NodeId::generate().to_string();
  const journal::EntryFields fields{
      .drive_id = drive,
      .device_id = device,
      .seq = 2,
      .operation = OperationType::kNodeTrashed,
      .object_type = journal::JournalObjectType::kNode,
      .object_id = node,
      .created_at = 1'700'000'000,
      .parent_hash = must(store_rows::chain_tip(b.db(), b.drive(), device), "tip")};
  const auto entry = must(
      journal::build_entry(b.identity().signing_key(), base::Bytes(32, 9), fields, bytes_of("{}")),
      "entry");
  put("journal/" + device + "/000000000002", must(entry.to_transport_json(), "json"));
  put("heads/" + device,
      must(journal::build_head(b.identity().signing_key(), drive, device, 2, entry.entry_hash)
               .to_transport_json(),
           "head"));
  a.create_folder(a.root(), "local");
  const auto report = a.sync(*faulty_);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().kind(), error::ErrorKind::kCrypto);
  EXPECT_EQ(a.stored_of(b), 2);
  // Pulled and applied entries commit unforced; the connection forces its commits again.
  EXPECT_EQ(must(a.db().query_one("PRAGMA synchronous", core::db::column<std::int64_t>(0)), "mode"),
            2);  // FULL
  EXPECT_FALSE(memory_->stored("heads/" + a.text()).has_value());
  for (const auto& key : memory_->keys()) EXPECT_FALSE(key.starts_with("journal/" + a.text()));
}

}  // namespace
}  // namespace tamblorix::sync::engine
