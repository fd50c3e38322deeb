/*
 * Runs the shared provider suites against the in-memory store, then tests what is particular to
 * it: page limits, continuation tokens, chunk sizes, failed bodies, multipart uploads and usage.
 * The suites get a store with tiny pages and chunks, while the tests below mostly use the default
 * options and so depend on their values, 1000 keys a page and 65536 bytes a chunk. Each test
 * builds its own store, drives the asynchronous calls to their end with run, and often looks into
 * the store directly to see what a call left behind.
 */
#include "tamblorix/provider_api/testing/memory_provider.hpp"

#include <gtest/gtest.h>

#include "provider_contract.hpp"
#include "provider_edge_cases.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"

namespace tamblorix::provider_api::testing {

using test::bytes_of;
using test::run;
using test::scripted;
using test::text_of;

// Small pages and chunks, so that the suite sees many pages and multi-chunk reads.
struct MemoryTraits : test::ContractTraitsDefaults {
  // At three keys a page, listing ten objects takes four pages, 3 + 3 + 3 + 1, so the last one is
  // short.
  static constexpr std::size_t kPagingObjects = 10;
  // Its 4-byte chunks make large bodies slow, and it has no least part size to meet.
  static constexpr std::size_t kRealisticPartSize = 64u << 10;
  // A name is only a map key here.
  static constexpr std::size_t kLongestName = 256;

  // Every call builds a new, empty store; two handles from here share no objects.
  ProviderHandle provider() {
    return std::make_shared<MemoryProvider>(
        MemoryProvider::Options{.page_size = 3, .chunk_size = 4});
  }
  // A memory store cannot be unreachable; a wrapper makes its health check see an outage.
  ProviderHandle unreachable() {
    auto wrapper = std::make_shared<FaultInjectingProvider>(provider());
    // The fault is set for the health check alone, with the error that check should report.
    wrapper->add_fault({.operation = Operation::kHealthCheck,
                        .error = ProviderError::unavailable("memory store switched off")});
    return wrapper;
  }
};

}  // namespace tamblorix::provider_api::testing

namespace tamblorix::provider_api::test {
// The macro pastes the suite name into identifiers, so the name cannot be qualified. That is why
// the namespace changes here and the traits are the part spelled with a prefix.
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, ProviderContract, testing::MemoryTraits);
INSTANTIATE_TYPED_TEST_SUITE_P(Memory, ProviderEdgeCases, testing::MemoryTraits);
}  // namespace tamblorix::provider_api::test

namespace tamblorix::provider_api::testing {
namespace {

// Returns the concrete type, not a ProviderHandle, because the tests also call stored, keys and
// open_uploads to look past the provider interface.
std::shared_ptr<MemoryProvider> memory(MemoryProvider::Options options = {}) {
  return std::make_shared<MemoryProvider>(options);
}

// Leaves the body's length open by passing nullopt, where the chunk test passes big.size().
Result<PutResult> put(const ProviderHandle& p, std::string key, std::string_view body,
                      PutOptions options = {}) {
  return run(p->put_object(std::move(key), stream_from_bytes(bytes_of(body)), std::nullopt,
                           std::move(options)));
}

TEST(MemoryProvider, PagesOfAThousandEndWhereTheKeysEnd) {
  for (const std::size_t count : {1000u, 1001u}) {
    auto p = memory();
    // Counting from 10000 keeps all numbers at five digits, so the order of the keys as text is
    // their order as numbers. Counting from 0 would put "k/10" before "k/2" and spoil the expected
    // token.
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(put(p, "k/" + std::to_string(10000 + i), "x").has_value());
    }
    auto first = run(p->list_objects("k/", std::nullopt));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->objects.size(), 1000u);
    if (count == 1000) {
      EXPECT_FALSE(first->continuation_token.has_value());
      continue;
    }
    // The token is the last key of the page; the next page holds the rest and no token.
    EXPECT_EQ(first->continuation_token, "k/10999");
    auto second = run(p->list_objects("k/", first->continuation_token));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(test::keys_of(second->objects), std::vector<std::string>{"k/11000"});
    EXPECT_FALSE(second->continuation_token.has_value());
  }
}

TEST(MemoryProvider, TokensNeedNotBeKeys) {
  auto p = memory({.page_size = 2});
  for (const char* key : {"a/1", "b/1", "b/2", "b/3", "c/1"}) {
    ASSERT_TRUE(put(p, key, "x").has_value());
  }
  // A page starts at the first key after the token, whether or not the token is a key: "b/15"
  // sorts between "b/1" and "b/2", so it yields "b/2" and "b/3". That page is full yet has no next
  // token, because "c/1" lies outside the prefix. A token past the last match gives an empty page,
  // not an error.
  const struct {
    std::optional<std::string> token;
    std::vector<std::string> keys;
    std::optional<std::string> next;
  } rows[] = {
      {std::nullopt, {"b/1", "b/2"}, "b/2"},
      {"b/1", {"b/2", "b/3"}, std::nullopt},
      {"b/15", {"b/2", "b/3"}, std::nullopt},
      {"a/zz", {"b/1", "b/2"}, "b/2"},  // a token before the prefix starts at the prefix
      {"b/3", {}, std::nullopt},
      {"zzz", {}, std::nullopt},
  };
  for (const auto& row : rows) {
    auto page = run(p->list_objects("b/", row.token));
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(test::keys_of(page->objects), row.keys) << row.token.value_or("<none>");
    EXPECT_EQ(page->continuation_token, row.next) << row.token.value_or("<none>");
  }
}

// The stream is taken by value so that it lives in the coroutine's frame across each suspension.
boost::asio::awaitable<std::vector<std::size_t>> chunk_sizes(Result<ByteStream> stream) {
  std::vector<std::size_t> out;
  while (StreamItem item = co_await stream->next()) out.push_back((**item)->size());
  co_return out;
}

boost::asio::awaitable<std::vector<std::size_t>> chunk_sizes_of_range(ProviderHandle p,
                                                                      std::uint64_t start,
                                                                      std::uint64_t end) {
  auto stream = co_await p->get_object_range("big", start, end);
  co_return co_await chunk_sizes(std::move(stream));
}

TEST(MemoryProvider, ReadsInChunksOfAtMostTheChunkSize) {
  auto p = memory();
  Bytes big(200'000);
  // Multiplying by 7 makes neighbouring bytes differ, so a range that is off by one shows up in
  // the comparison. The pattern repeats every 256 bytes.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(run(p->put_object("big", stream_from_bytes(big), big.size(), {})).has_value());
  using Sizes = std::vector<std::size_t>;
  // Three full chunks make 196608 bytes, which leaves 3392 for the last.
  EXPECT_EQ(run(chunk_sizes_of_range(p, 0, 200'000)), (Sizes{65536, 65536, 65536, 3392}));
  // Chunks are counted from the start of the range, not of the object: 65636 - 100 is exactly one
  // chunk, although the range crosses offset 65536.
  EXPECT_EQ(run(chunk_sizes_of_range(p, 100, 65636)), (Sizes{65536}));
  // The end is exclusive, so equal bounds are a valid empty range that yields no chunk at all.
  EXPECT_EQ(run(chunk_sizes_of_range(p, 7, 7)), Sizes{});
  auto range = run(test::read_range(p, "big", 199'990, 200'000));
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(*range, Bytes(big.end() - 10, big.end()));
  // Past the end, as on a local folder.
  auto past = run(test::read_range(p, "big", 0, 200'001));
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), ProviderError::internal("invalid byte range for object"));
}

TEST(MemoryProvider, ABodyThatFailsLeavesTheKeyAsItWas) {
  auto p = memory();
  ASSERT_TRUE(put(p, "k", "old").has_value());
  const ProviderError error = ProviderError::cancelled();
  // The body delivers data before it fails, so a store that wrote chunks straight to the key would
  // have lost "old" by then.
  auto result = run(p->put_object("k", scripted({"new", "er"}, error), std::nullopt, {}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), error);
  EXPECT_EQ(p->stored("k"), bytes_of("old"));
  auto fresh =
      run(p->put_object("fresh", scripted({"x"}, error), std::nullopt, {.if_absent = true}));
  EXPECT_FALSE(fresh.has_value());
  // The failed create must not leave even an empty entry under "fresh".
  EXPECT_EQ(p->keys(), std::vector<std::string>{"k"});
}

TEST(MemoryProvider, MultipartEdges) {
  auto p = memory();
  ASSERT_TRUE(put(p, "mp", "before").has_value());
  auto upload = run(p->begin_multipart_upload("mp"));
  ASSERT_TRUE(upload.has_value());
  // Each part's body is its own number, so the assembled object shows which parts were used and in
  // what order. Part 3 is left out on purpose.
  for (std::uint32_t n : {1u, 2u, 4u}) {
    ASSERT_TRUE(run(p->upload_part(*upload, n, test::shared_of(std::to_string(n)))).has_value());
  }
  // A listed part that was never uploaded: the object stays, the listed parts are consumed.
  auto missing = run(p->complete_multipart_upload(*upload, {{std::nullopt, 1}, {std::nullopt, 3}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ProviderError::internal("missing multipart part"));
  EXPECT_EQ(p->stored("mp"), bytes_of("before"));
  // Part 1 was uploaded, so this can fail only because the completion before it used the part up.
  // The upload itself stays open, as the next completion shows.
  auto again = run(p->complete_multipart_upload(*upload, {{std::nullopt, 1}}));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), ProviderError::internal("missing multipart part"));
  // Unlisted parts stay; a repeated number is assembled each time it is listed.
  auto done = run(p->complete_multipart_upload(
      *upload, {{std::nullopt, 4}, {std::nullopt, 2}, {std::nullopt, 2}}));
  ASSERT_TRUE(done.has_value()) << done.error();
  // Parts are joined by number, not in the order listed: 4, 2, 2 becomes "224".
  EXPECT_EQ(p->stored("mp"), bytes_of("224"));
  EXPECT_EQ(p->open_uploads(), 0u);
  // A finished upload is gone.
  auto late = run(p->upload_part(*upload, 5, test::shared_of("5")));
  ASSERT_FALSE(late.has_value());
  // The error names the object's key, not the upload id.
  EXPECT_EQ(late.error(), ProviderError::not_found("mp"));

  // An empty list stores an empty object.
  auto empty = run(p->begin_multipart_upload("empty"));
  ASSERT_TRUE(empty.has_value());
  auto stored = run(p->complete_multipart_upload(*empty, {}));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->size, 0u);
  EXPECT_EQ(p->stored("empty"), Bytes{});
  // Aborting an upload that never existed succeeds.
  EXPECT_TRUE(run(p->abort_multipart_upload({"no-such-upload", "x"})).has_value());
}

TEST(MemoryProvider, UsageCapabilitiesAndConfiguration) {
  auto p = memory();
  ASSERT_TRUE(put(p, "a", "12345").has_value());
  ASSERT_TRUE(put(p, "b/c", "678").has_value());
  auto usage = run(p->get_usage());
  ASSERT_TRUE(usage.has_value());
  // Only the bodies count, 5 + 3 bytes; the keys add nothing.
  EXPECT_EQ(usage->used_bytes, 8u);
  EXPECT_FALSE(usage->quota_bytes.has_value());
  // The flags are matched by position, so reordering the fields of ProviderCapabilities changes
  // what this line checks without a compile error.
  EXPECT_EQ(p->capabilities(),
            (ProviderCapabilities{true, true, false, false, true, false, false, false}));
  EXPECT_TRUE(p->validate_configuration().has_value());
}

}  // namespace
}  // namespace tamblorix::provider_api::testing
