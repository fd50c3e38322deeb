/*
 * Checks that compress writes raw deflate and that decompress takes back one complete stream
 * within a caller's output cap. Inputs come from compress itself, from zlib called directly, or
 * from streams cut, extended or replaced by other bytes. Each decompression result is reduced to
 * one string, a size or an error detail, so that the cases can sit in one table.
 */
#include "tamblorix/backup/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "test_support.hpp"

namespace tamblorix::backup::format {
namespace {

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes zeros_compressed(std::size_t n) { return *compress(Bytes(n, 0)); }

// n zero bytes deflated from a small buffer, so a bomb costs no memory to make.
Bytes bomb(std::uint64_t n) {
  // Negative window bits ask zlib for raw deflate with a 32 KiB window, without the zlib header
  // and checksum.
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes zeros(1 << 16, 0);
  Bytes out;
  Bytes step(1 << 16);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Refill once zlib has used up the last piece; the same 64 KiB of zeros serves each time.
    if (stream.avail_in == 0 && n > 0) {
      const auto piece = static_cast<uInt>(std::min<std::uint64_t>(n, zeros.size()));
      stream.next_in = zeros.data();
      stream.avail_in = piece;
      n -= piece;
    }
    stream.next_out = step.data();
    stream.avail_out = static_cast<uInt>(step.size());
    // n is already reduced by the piece just handed over, so the last piece goes in with Z_FINISH.
    // For n = 65,537 the first call has n = 1 and no flush, the second has n = 0 and finishes.
    rc = deflate(&stream, n == 0 ? Z_FINISH : Z_NO_FLUSH);
    // avail_out is what zlib left unused, so just the filled front of step is kept.
    out.insert(out.end(), step.begin(), step.end() - stream.avail_out);
  }
  deflateEnd(&stream);
  return out;
}

std::string outcome(ByteView input, std::uint64_t cap) {
  const auto out = decompress(input, cap);
  return out ? "ok " + std::to_string(out->size()) : out.error().detail();
}

TEST(Deflate, RoundTripsAndWritesRawBlocksWithoutAWrapper) {
  for (const auto& input :
       {Bytes{}, text_bytes("a"), text_bytes(std::string(200'000, 'x')), Bytes(70'000, 0x5c)}) {
    const auto packed = compress(input);
    ASSERT_TRUE(packed);
    EXPECT_EQ(decompress(*packed, kMaxPayloadJsonBytes), input);
  }
  // zlib's own raw inflater reads it, and a zlib-wrapped stream is not what it is.
  const auto packed = *compress(text_bytes("{\"tables\":[]}"));
  Bytes out(64);
  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(testing::text_of(ByteView(out).first(stream.total_out)), "{\"tables\":[]}");
  inflateEnd(&stream);
  Bytes wrapped(128);
  uLongf wrapped_size = wrapped.size();
  const auto text = text_bytes("{\"tables\":[]}");
  ASSERT_EQ(compress2(wrapped.data(), &wrapped_size, text.data(), text.size(), 6), Z_OK);
  // The text is 13 bytes, well under the cap of 100, so the refusal comes from the wrapper and not
  // from the size.
  EXPECT_EQ(outcome(ByteView(wrapped).first(wrapped_size), 100), "backup:decompress");
}

TEST(Deflate, TheCapHoldsExactlyAndNothingMayFollowOrBeMissing) {
  const auto at_cap = zeros_compressed(100'000);
  auto trailing = at_cap;
  trailing.push_back(0);
  // Dropping the last byte leaves the final block without its end, which must fail even though the
  // cap is not exceeded.
  const auto cut = Bytes(at_cap.begin(), at_cap.end() - 1);
  const Bytes garbage = text_bytes("this is not deflate data at all");
  const struct {
    const char* what;
    Bytes input;
    std::uint64_t cap;
    std::string_view expect;
  } cases[] = {
      {"at the cap", at_cap, 100'000, "ok 100000"},
      {"one over", zeros_compressed(100'001), 100'000, "backup:decompress_cap"},
      {"far over, in one step", zeros_compressed(100'000), 10, "backup:decompress_cap"},
      {"a bomb", bomb(64 << 20), 100'000, "backup:decompress_cap"},
      {"an empty output under a zero cap", *compress({}), 0, "ok 0"},
      {"garbage", garbage, 100'000, "backup:decompress"},
      {"a byte after the end", trailing, 100'000, "backup:decompress"},
      {"a stream without its end", cut, 100'000, "backup:decompress"},
      {"nothing at all", Bytes{}, 100'000, "backup:decompress"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input, c.cap), c.expect) << c.what;
}

TEST(Deflate, ThePayloadCapIsHalfAGibibyte) {
  EXPECT_EQ(kMaxPayloadJsonBytes, 536'870'912u);
  // Once at the real size: a stream one step past the cap is stopped at it.
  const auto over = bomb(kMaxPayloadJsonBytes + 1);
  // Shows that the input is small against its half gibibyte of output, so the cap must act on what
  // comes out.
  EXPECT_LT(over.size(), 1u << 20);
  EXPECT_EQ(outcome(over, kMaxPayloadJsonBytes), "backup:decompress_cap");
}

}  // namespace
}  // namespace tamblorix::backup::format
