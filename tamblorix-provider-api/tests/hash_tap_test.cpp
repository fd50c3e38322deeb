/*
 * Checks that a tap hashes a byte stream as it flows: chunks pulled from the wrapped stream come
 * out as they went in, while the tap counts and digests them with BLAKE3. Most cases drain the
 * stream first and then compare the tap's byte count and digest with a one-shot hash of the joined
 * text.
 */
#include "tamblorix/provider_api/hash_tap.hpp"

#include <blake3.h>
#include <gtest/gtest.h>

#include "stream_helpers.hpp"

namespace tamblorix::provider_api {
namespace {

using test::scripted;

Hash32 blake3_of(std::string_view text) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, text.data(), text.size());
  Hash32 out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  return out;
}

TEST(HashTap, FreshTapHoldsTheDigestOfNothing) {
  const auto [bytes, digest] = HashTap::create()->finalize();
  EXPECT_EQ(bytes, 0u);
  // The published BLAKE3 digest of the empty input.
  const Hash32 empty = {0xaf, 0x13, 0x49, 0xb9, 0xf5, 0xf9, 0xa1, 0xa6, 0xa0, 0x40, 0x4d,
                        0xea, 0x36, 0xdc, 0xc9, 0x49, 0x9b, 0xcb, 0x25, 0xc9, 0xad, 0xc1,
                        0x12, 0xb7, 0xcc, 0x9a, 0x93, 0xca, 0xe4, 0x1f, 0x32, 0x62};
  EXPECT_EQ(digest, empty);
}

TEST(HashTap, PassesChunksThroughUnchangedWhileHashingThem) {
  const auto tap = HashTap::create();
  const SharedBytes first = test::shared_of("ab");
  std::vector<Result<SharedBytes>> items = {first, test::shared_of(""), test::shared_of("cde")};
  ByteStream wrapped = tap->wrap_stream(ByteStream(
      std::make_unique<test::ScriptedSource>(std::move(items), std::make_shared<int>(0))));
  // The stream is a by-value parameter, so it lives in the coroutine frame for as long as the loop
  // awaits it.
  auto seen = test::run([](ByteStream s) -> boost::asio::awaitable<std::vector<SharedBytes>> {
    std::vector<SharedBytes> out;
    while (StreamItem item = co_await s.next()) out.push_back(**item);
    co_return out;
  }(std::move(wrapped)));
  // The empty chunk counts as an item but adds no bytes: 2 + 0 + 3 gives the 5 checked below.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], first);  // the same buffer, not a copy
  EXPECT_EQ(seen[2]->size(), 3u);
  EXPECT_EQ(tap->finalize(), std::make_pair(std::uint64_t{5}, blake3_of("abcde")));
  // Finalizing does not consume the hasher.
  EXPECT_EQ(tap->finalize(), std::make_pair(std::uint64_t{5}, blake3_of("abcde")));
}

TEST(HashTap, ErrorAfterTwoChunksLeavesThoseTwoHashed) {
  const auto tap = HashTap::create();
  const ProviderError error = ProviderError::unavailable("reset");
  const auto items = test::drain(tap->wrap_stream(scripted({"ab", "cd"}, error)));
  // A failing stream drains to its chunks followed by the error's text.
  EXPECT_EQ(items.back(), error.debug_string());
  EXPECT_EQ(tap->finalize(), std::make_pair(std::uint64_t{4}, blake3_of("abcd")));
}

TEST(HashTap, TheStreamKeepsTheTapAlive) {
  // The temporary handle to the tap is gone once this statement ends, so the drain below needs a
  // stream that owns its tap.
  ByteStream wrapped = HashTap::create()->wrap_stream(scripted({"x"}));
  EXPECT_EQ(test::drain(std::move(wrapped)), (std::vector<std::string>{"x", "<end>"}));
}

}  // namespace
}  // namespace tamblorix::provider_api
