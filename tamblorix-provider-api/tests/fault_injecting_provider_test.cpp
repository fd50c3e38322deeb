/*
 * Runs a FaultInjectingProvider over an in-memory store and checks both what callers see and what
 * the store was left with. Without faults the wrapper must pass the shared provider contract. With
 * faults, calls go through the wrapper while the fixture keeps its own handle on the store, so a
 * test can tell an injected answer from one that reached the store. The cases cover errors,
 * matching and expiry of faults, streams that break midway, replaced answers, and delays.
 */
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "provider_contract.hpp"
#include "tamblorix/provider_api/testing/memory_provider.hpp"

namespace tamblorix::provider_api::testing {

// Without faults the wrapper is invisible: the whole contract still holds through it.
struct PassThroughTraits : test::ContractTraitsDefaults {
  // Ten objects at three a page make four pages (3+3+3+1), so paging through the wrapper is really
  // exercised.
  static constexpr std::size_t kPagingObjects = 10;

  ProviderHandle provider() {
    return std::make_shared<FaultInjectingProvider>(
        std::make_shared<MemoryProvider>(MemoryProvider::Options{.page_size = 3, .chunk_size = 4}));
  }
  // Only the health check is made to fail; other operations still pass through to a working, empty
  // store.
  ProviderHandle unreachable() {
    auto wrapper = std::make_shared<FaultInjectingProvider>(std::make_shared<MemoryProvider>());
    wrapper->add_fault({.operation = Operation::kHealthCheck,
                        .error = ProviderError::unavailable("connection failed talking to x")});
    return wrapper;
  }
};

}  // namespace tamblorix::provider_api::testing

namespace tamblorix::provider_api::test {
INSTANTIATE_TYPED_TEST_SUITE_P(FaultInjectingPassThrough, ProviderContract,
                               testing::PassThroughTraits);
}  // namespace tamblorix::provider_api::test

namespace tamblorix::provider_api::testing {
namespace {

using test::bytes_of;
using test::run;
using test::shared_of;
using Items = std::vector<std::string>;

// Holds the store and its wrapper, with objects "a" and "b" of ten bytes each. With chunks of four
// bytes, a full read arrives as "0123", "4567", "89", which the stream tests count on.
struct Fixture {
  std::shared_ptr<MemoryProvider> memory =
      std::make_shared<MemoryProvider>(MemoryProvider::Options{.page_size = 1000, .chunk_size = 4});
  // Initialized from `memory`, which therefore has to be declared first.
  std::shared_ptr<FaultInjectingProvider> faulty = std::make_shared<FaultInjectingProvider>(memory);

  Fixture() {
    for (const char* key : {"a", "b"}) {
      // Written straight to the store, so the wrapper's call counts still start from zero.
      auto put = run(memory->put_object(key, stream_from_bytes(bytes_of("0123456789")), 10, {}));
      EXPECT_TRUE(put.has_value());
    }
  }
};

// The error that one call of `op` gives through the wrapper, or nothing when it succeeds.
std::optional<ProviderError> error_of(StorageProvider& p, Operation op) {
  // No upload "u" is ever begun, so the multipart calls below are used here only where a fault
  // answers first.
  const MultipartUpload upload{"u", "a"};
  // Generic because the operations return results with different value types, of which only the
  // error matters here.
  const auto failure = [](const auto& result) -> std::optional<ProviderError> {
    if (result) return std::nullopt;
    return result.error();
  };
  switch (op) {
    case Operation::kValidateConfiguration:
      return failure(p.validate_configuration());
    // An unreachable provider is told in the report, not as an error, so its message is wrapped in
    // an internal error to fit the common return type.
    case Operation::kHealthCheck: {
      auto report = run(p.health_check());
      if (!report->reachable) return ProviderError::internal(report->message);
      return std::nullopt;
    }
    case Operation::kListObjects:
      return failure(run(p.list_objects("a", std::nullopt)));
    case Operation::kGetObject:
      return failure(run(p.get_object("a")));
    case Operation::kGetObjectRange:
      return failure(run(p.get_object_range("a", 0, 1)));
    case Operation::kPutObject:
      return failure(run(p.put_object("a", stream_from_bytes(bytes_of("new")), 3, {})));
    case Operation::kDeleteObject:
      return failure(run(p.delete_object("a")));
    case Operation::kCopyObject:
      // Copies "a" to "c", so a fault keyed to either name meets this call.
      return failure(run(p.copy_object("a", "c")));
    case Operation::kHeadObject:
      return failure(run(p.head_object("a")));
    case Operation::kBeginMultipartUpload:
      return failure(run(p.begin_multipart_upload("a")));
    case Operation::kUploadPart:
      return failure(run(p.upload_part(upload, 1, shared_of("x"))));
    case Operation::kCompleteMultipartUpload:
      return failure(run(p.complete_multipart_upload(upload, {})));
    case Operation::kAbortMultipartUpload:
      return failure(run(p.abort_multipart_upload(upload)));
    case Operation::kGetUsage:
      return failure(run(p.get_usage()));
  }
  // Reached only for a value that no case matches. Having no default lets compilers warn when a
  // new operation has no case.
  return std::nullopt;
}

// Twelve errors of twelve different kinds; a new kind has to be added by hand to be covered.
const ProviderError kEveryKind[] = {
    ProviderError::unavailable("timed out talking to h"),
    ProviderError::authentication_failed(),
    ProviderError::permission_denied(),
    ProviderError::not_found("a"),
    ProviderError::conflict("object already exists"),
    ProviderError::rate_limited(1500),
    ProviderError::quota_exceeded(),
    ProviderError::integrity_mismatch("ciphertext hash mismatch"),
    ProviderError::network_denied("plain http"),
    ProviderError::cancelled(),
    ProviderError::unsupported("range reads"),
    ProviderError::internal("boom"),
};

TEST(FaultInjectingProvider, AnyOperationFailsWithAnyKindWithoutReachingTheProvider) {
  // The cast relies on the operations being numbered from 0 to kOperationCount - 1 without gaps.
  for (std::size_t i = 0; i < kOperationCount; ++i) {
    const auto op = static_cast<Operation>(i);
    for (const ProviderError& error : kEveryKind) {
      // Built anew for each pair, so that neither a fault nor a call count carries over from the
      // pair before.
      Fixture f;
      f.faulty->add_fault({.operation = op, .error = error});
      const auto got = error_of(*f.faulty, op);
      ASSERT_TRUE(got.has_value()) << "operation " << i;
      if (op == Operation::kHealthCheck) {
        // Health checks report instead of failing.
        EXPECT_EQ(*got, ProviderError::internal(error.to_string()));
      } else {
        EXPECT_EQ(*got, error) << "operation " << i;
      }
      // A call is counted even when a fault answers it.
      EXPECT_EQ(f.faulty->calls(op), 1u);
      // Nothing reached the store: the objects are as they were and no upload was begun.
      EXPECT_EQ(f.memory->keys(), (std::vector<std::string>{"a", "b"}));
      EXPECT_EQ(f.memory->stored("a"), bytes_of("0123456789"));
      EXPECT_EQ(f.memory->open_uploads(), 0u);
    }
  }
}

TEST(FaultInjectingProvider, FaultsApplyPerKeyInOrderAndForAsManyCallsAsAsked) {
  Fixture f;
  // With no operation named, this matches different calls on "a". The get and the first head use
  // up its two times, and the second head then falls through to the next fault.
  f.faulty->add_fault({.key = "a", .error = ProviderError::quota_exceeded(), .times = 2});
  // No number of times is given, so this one still answers the later head of "b".
  f.faulty->add_fault({.operation = Operation::kHeadObject, .error = ProviderError::cancelled()});
  // The first fault decides for "a" while it lasts; "b" only meets the second one.
  EXPECT_EQ(error_of(*f.faulty, Operation::kGetObject), ProviderError::quota_exceeded());
  EXPECT_EQ(error_of(*f.faulty, Operation::kHeadObject), ProviderError::quota_exceeded());
  EXPECT_EQ(error_of(*f.faulty, Operation::kHeadObject), ProviderError::cancelled());
  // The fault on "a" is spent and the remaining one is for heads only, so this get succeeds.
  EXPECT_EQ(error_of(*f.faulty, Operation::kGetObject), std::nullopt);
  EXPECT_TRUE(run(f.faulty->get_object("b")).has_value());
  EXPECT_EQ(run(f.faulty->head_object("b")).error(), ProviderError::cancelled());
  // A copy matches either of its keys; calls without a key never match a keyed fault.
  f.faulty->clear_faults();
  f.faulty->add_fault({.key = "c", .error = ProviderError::permission_denied()});
  // The source is "a"; it is the destination "c" that matches.
  EXPECT_EQ(error_of(*f.faulty, Operation::kCopyObject), ProviderError::permission_denied());
  EXPECT_EQ(error_of(*f.faulty, Operation::kGetUsage), std::nullopt);
  EXPECT_EQ(error_of(*f.faulty, Operation::kHealthCheck), std::nullopt);
  // Gets: two on "a" and one on "b". Clearing the faults removed the rules but not the counts.
  EXPECT_EQ(f.faulty->calls(Operation::kGetObject), 3u);
  EXPECT_EQ(f.faulty->calls(Operation::kHeadObject), 3u);
}

Items items_of(Result<ByteStream> stream) {
  EXPECT_TRUE(stream.has_value());
  // Returning no items lets the caller's comparison fail normally instead of dereferencing a
  // result that holds an error.
  if (!stream) return {};
  return test::drain(std::move(*stream));
}

TEST(FaultInjectingProvider, StreamsBreakAfterExactlyNBytes) {
  const ProviderError error =
      ProviderError::unavailable("connection interrupted while streaming object body");
  const std::string broken = error.debug_string();
  // A break inside a chunk still delivers the part before it: 6 gives "0123" and then "45". At 10,
  // the full length, the error takes the place of the end; 11 is never reached, so the stream ends
  // normally.
  const struct {
    std::uint64_t after;
    Items items;
  } rows[] = {
      {0, {broken}},
      {4, {"0123", broken}},
      {6, {"0123", "45", broken}},
      {10, {"0123", "4567", "89", broken}},
      {11, {"0123", "4567", "89", "<end>"}},
  };
  for (const auto& row : rows) {
    Fixture f;
    f.faulty->add_fault(
        {.operation = Operation::kGetObject, .error = error, .after_bytes = row.after});
    EXPECT_EQ(items_of(run(f.faulty->get_object("a"))), row.items) << row.after;
  }
  Fixture f;
  f.faulty->add_fault({.operation = Operation::kGetObjectRange, .error = error, .after_bytes = 3});
  // Bytes are counted from the start of the range, not of the object: three from offset 2 are
  // "234".
  EXPECT_EQ(items_of(run(f.faulty->get_object_range("a", 2, 9))), (Items{"234", broken}));
}

TEST(FaultInjectingProvider, APutBodyThatBreaksReachesTheProviderBroken) {
  Fixture f;
  f.faulty->add_fault(
      {.operation = Operation::kPutObject, .error = ProviderError::cancelled(), .after_bytes = 2});
  // The declared 9 matches the whole body (3+6), so what fails the put is the break after two
  // bytes, and its error comes back unchanged. The old object must survive the partial write.
  auto put = run(f.faulty->put_object("a", test::scripted({"new", " bytes"}), 9, {}));
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error(), ProviderError::cancelled());
  EXPECT_EQ(f.memory->stored("a"), bytes_of("0123456789"));
}

// The faults a sync pass meets: an old or altered body served after the first reads, a listing
// with keys the store does not hold and a token that never ends, one call by its number, and
// flags other than the store's.
TEST(FaultInjectingProvider, ServesOtherBodiesListingsAndFlagsAndFailsOneNumberedCall) {
  Fixture f;
  // Skipping one lets the first get of "a" through to the real body; the second gets "old". The
  // get of "b" does not match the key.
  f.faulty->add_fault(
      {.operation = Operation::kGetObject, .key = "a", .skip = 1, .body = bytes_of("old")});
  EXPECT_EQ(items_of(run(f.faulty->get_object("a"))), (Items{"0123", "4567", "89", "<end>"}));
  EXPECT_EQ(items_of(run(f.faulty->get_object("a"))), (Items{"old", "<end>"}));
  EXPECT_EQ(items_of(run(f.faulty->get_object("b"))), (Items{"0123", "4567", "89", "<end>"}));

  // The extra keys are added behind the store's own, and the token is given although the listing
  // is complete.
  f.faulty->add_fault(
      {.operation = Operation::kListObjects, .extra_keys = {"x/", "y"}, .token = "again"});
  auto page = run(f.faulty->list_objects("", std::nullopt));
  ASSERT_TRUE(page.has_value());
  std::vector<std::string> keys;
  for (const auto& meta : page->objects) keys.push_back(meta.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "x/", "y"}));
  EXPECT_EQ(page->continuation_token, "again");

  f.faulty->clear_faults();
  const std::size_t before = f.faulty->total_calls();
  // The number counts calls of all operations together, so it is set relative to those already
  // made: of the three heads below, the second fails and the third succeeds again.
  f.faulty->add_fault({.error = ProviderError::quota_exceeded(), .call_number = before + 2});
  EXPECT_EQ(error_of(*f.faulty, Operation::kHeadObject), std::nullopt);
  EXPECT_EQ(error_of(*f.faulty, Operation::kHeadObject), ProviderError::quota_exceeded());
  EXPECT_EQ(error_of(*f.faulty, Operation::kHeadObject), std::nullopt);
  EXPECT_EQ(f.faulty->total_calls(), before + 3);

  EXPECT_TRUE(f.faulty->capabilities().read_after_write);
  // Starts from the store's flags and changes one, so the final comparison shows that the wrapper
  // reports the set flags as a whole.
  auto flags = f.memory->capabilities();
  flags.read_after_write = false;
  f.faulty->set_capabilities(flags);
  EXPECT_EQ(f.faulty->capabilities(), flags);
}

using namespace boost::asio::experimental::awaitable_operators;

// Gives 0 if the put finishes first and 1 if the timer does. The operator cancels the loser and
// waits for it to wind up before returning. Taking the handle by value keeps the provider alive
// for as long as the coroutine runs.
boost::asio::awaitable<std::size_t> race(ProviderHandle p, std::chrono::milliseconds limit) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto winner = co_await (p->put_object("a", stream_from_bytes(bytes_of("late")), 4, {}) ||
                          timer.async_wait(boost::asio::use_awaitable));
  co_return winner.index();
}

TEST(FaultInjectingProvider, DelaysWaitOnATimerAndCanBeCancelled) {
  Fixture f;
  // A fault with a delay but no error only postpones the call, which then returns the real body.
  f.faulty->add_fault({.operation = Operation::kGetObject, .delay = std::chrono::milliseconds(20)});
  EXPECT_EQ(items_of(run(f.faulty->get_object("a"))), (Items{"0123", "4567", "89", "<end>"}));

  // A call that loses a race during its delay is cancelled and never reaches the store.
  f.faulty->add_fault({.operation = Operation::kPutObject, .delay = std::chrono::hours(1)});
  // The 1 ms timer beats the one-hour delay. A delay that ignored cancellation would hold this
  // line for the whole hour.
  EXPECT_EQ(run(race(f.faulty, std::chrono::milliseconds(1))), 1u);
  EXPECT_EQ(f.memory->stored("a"), bytes_of("0123456789"));
}

}  // namespace
}  // namespace tamblorix::provider_api::testing
