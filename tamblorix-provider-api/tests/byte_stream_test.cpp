/*
 * Checks how a ByteStream yields chunks and ends, and how bytes_from_stream gathers a stream into
 * one buffer under a size bound. Scripted sources play fixed chunks followed by the end or an
 * error, and a shared counter records how often they are polled. Draining turns a stream into text
 * items, so a whole sequence, its ending included, is compared at once.
 */
#include "tamblorix/provider_api/byte_stream.hpp"

#include <gtest/gtest.h>

#include "stream_helpers.hpp"

namespace tamblorix::provider_api {
namespace {

using test::bytes_of;
using test::drain;
using test::run;
using test::scripted;
using Items = std::vector<std::string>;

TEST(ByteStream, FromBytesYieldsOneChunkThenEnds) {
  EXPECT_EQ(drain(stream_from_bytes(bytes_of("hello")), 2),
            (Items{"hello", "<end>", "<end>", "<end>"}));
  // An empty buffer still yields its one (empty) chunk.
  EXPECT_EQ(drain(stream_from_bytes({}), 1), (Items{"", "<end>", "<end>"}));
  EXPECT_EQ(drain(stream_from_shared(nullptr)), (Items{"", "<end>"}));
}

TEST(ByteStream, EndIsStickyAndTheSourceIsNotPolledAgain) {
  auto polls = std::make_shared<int>(0);
  // The 3 asks for three more reads after the first "<end>", hence four of them.
  EXPECT_EQ(drain(scripted({"a", "b"}, std::nullopt, polls), 3),
            (Items{"a", "b", "<end>", "<end>", "<end>", "<end>"}));
  // Polled for "a", for "b" and for the end; the three later reads are answered without the
  // source.
  EXPECT_EQ(*polls, 3);
}

TEST(ByteStream, ErrorIsStickyAndTheSourceIsNotPolledAgain) {
  auto polls = std::make_shared<int>(0);
  const Items items = drain(scripted({"a"}, ProviderError::unavailable("gone"), polls), 2);
  const std::string error = R"(ProviderUnavailable { detail: "gone" })";
  EXPECT_EQ(items, (Items{"a", error, error, error}));
  // One poll gave "a" and one gave the error, which the stream then repeats by itself.
  EXPECT_EQ(*polls, 2);
}

TEST(ByteStream, MovedFromStreamIsEnded) {
  ByteStream a = stream_from_bytes(bytes_of("x"));
  ByteStream b = std::move(a);
  EXPECT_EQ(drain(std::move(b)), (Items{"x", "<end>"}));
}

TEST(BytesFromStream, BoundIsInclusive) {
  // Rows one and two straddle the bound: 4+4+2 is exactly 10 and passes, 4+4+3 is 11 and fails.
  // With a bound of 0, no chunks or an empty chunk still succeed.
  const struct {
    std::vector<std::string_view> chunks;
    std::uint64_t bound;
    std::optional<std::string> collected;  // absent: the bound error
  } rows[] = {
      {{"aaaa", "bbbb", "cc"}, 10, "aaaabbbbcc"},
      {{"aaaa", "bbbb", "ccc"}, 10, std::nullopt},
      {{}, 0, ""},
      {{""}, 0, ""},
      {{"a"}, 0, std::nullopt},
      {{"0123456789a"}, 10, std::nullopt},
  };
  for (const auto& row : rows) {
    auto result = run(bytes_from_stream(scripted(row.chunks), row.bound));
    if (row.collected) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(test::text_of(*result), *row.collected);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(),
                ProviderError::internal("object exceeds " + std::to_string(row.bound) +
                                        "-byte bound for full read"));
    }
  }
}

TEST(BytesFromStream, StopsAtTheBoundWithoutReadingFurther) {
  auto polls = std::make_shared<int>(0);
  auto result =
      run(bytes_from_stream(scripted({"aaaa", "bbbb", "ccc", "dddd"}, std::nullopt, polls), 10));
  EXPECT_FALSE(result.has_value());
  // The third chunk brings the sum to 11, over 10, so "dddd" is never asked for.
  EXPECT_EQ(*polls, 3);
}

TEST(BytesFromStream, ReturnsTheStreamsErrorAsItIs) {
  const ProviderError error =
      ProviderError::unavailable("connection interrupted while streaming object body");
  auto result = run(bytes_from_stream(scripted({"aaaa"}, error), 100));
  ASSERT_FALSE(result.has_value());
  // The four bytes read before the break are not returned; the caller gets just the error,
  // unchanged.
  EXPECT_EQ(result.error(), error);
}

}  // namespace
}  // namespace tamblorix::provider_api
