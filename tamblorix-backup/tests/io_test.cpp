/*
 * Runs the exact-read, write-all and buffering helpers against scripted sources and sinks, so that
 * interruptions, short transfers and errors come at chosen calls. A read or write takes the next
 * step of its script; with the script used up, a source gives all it can and a sink takes up to
 * its default amount. The sink keeps the bytes it took, so the tests can compare content and
 * order. The data counts upwards from 0, which makes a lost, repeated or swapped byte visible.
 */
#include "tamblorix/backup/io.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <numeric>

namespace tamblorix::backup::format {
namespace {

// A source that answers each read by a script: an error number, or at most n bytes.
class ScriptedSource final : public ByteSource {
 public:
  struct Step {
    int errnum = 0;
    std::size_t at_most = 0;
  };
  ScriptedSource(Bytes data, std::deque<Step> steps)
      : data_(std::move(data)), steps_(std::move(steps)) {}

  // An error step returns before at_ moves, so a retry goes on at the same byte. With the data
  // used up n is 0, which readers take as the end.
  IoResult<std::size_t> read(std::span<std::uint8_t> out) override {
    Step step{0, out.size()};
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    }
    if (step.errnum != 0) return std::unexpected(IoFailure::from_errno(step.errnum));
    const std::size_t n = std::min({out.size(), step.at_most, data_.size() - at_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }

 private:
  Bytes data_;
  std::deque<Step> steps_;
  std::size_t at_ = 0;
};

// A sink that answers each write by a script: an error number, or at most n bytes taken.
class ScriptedSink final : public ByteSink {
 public:
  struct Step {
    int errnum = 0;
    std::size_t at_most = 0;
  };
  explicit ScriptedSink(std::deque<Step> steps, std::size_t otherwise = SIZE_MAX)
      : steps_(std::move(steps)), otherwise_(otherwise) {}

  IoResult<std::size_t> write(ByteView bytes) override {
    // Counted before the script is consulted, so failed attempts count too.
    ++calls;
    Step step{0, otherwise_};
    if (!steps_.empty()) {
      step = steps_.front();
      steps_.pop_front();
    }
    if (step.errnum != 0) return std::unexpected(IoFailure::from_errno(step.errnum));
    const std::size_t n = std::min(bytes.size(), step.at_most);
    taken.insert(taken.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }

  Bytes taken;
  std::size_t calls = 0;

 private:
  std::deque<Step> steps_;
  std::size_t otherwise_;
};

Bytes counting(std::size_t n) {
  Bytes out(n);
  // The values wrap to 0 after 255; the longest run used here, 250 bytes, stays below that.
  std::iota(out.begin(), out.end(), std::uint8_t{0});
  return out;
}

TEST(Io, ReadExactRetriesInterruptionsAndShortReads) {
  // The reads give EINTR, 3 bytes, EINTR, 1 byte, and then the remaining 6 at once.
  ScriptedSource source(counting(10), {{EINTR, 0}, {0, 3}, {EINTR, 0}, {0, 1}});
  Bytes out(10);
  ASSERT_TRUE(read_exact(source, out));
  EXPECT_EQ(out, counting(10));
}

TEST(Io, ReadExactTellsAnEarlyEndFromAFailure) {
  const auto three = counting(3);
  MemorySource short_source(three);
  Bytes out(4);
  EXPECT_EQ(read_exact(short_source, out).error(), IoFailure::of(IoFailure::Own::kUnexpectedEof));

  // Two of the four bytes arrive before the error, and the error must still win over the partial
  // result.
  ScriptedSource failing(counting(10), {{0, 2}, {EIO, 0}});
  EXPECT_EQ(read_exact(failing, out).error(), IoFailure::from_errno(EIO));

  // read_up_to reports how far it got instead.
  MemorySource partial(three);
  EXPECT_EQ(read_up_to(partial, out), 3u);
}

TEST(Io, WriteAllContinuesShortWritesAndRetriesInterruptions) {
  // The sink takes 1 and 4 bytes with an interruption between them, then 2 at a time: 1 + 4 + 2 +
  // 2 + 2 = 11.
  ScriptedSink sink({{0, 1}, {EINTR, 0}, {0, 4}}, 2);
  const auto bytes = counting(11);
  ASSERT_TRUE(write_all(sink, bytes));
  EXPECT_EQ(sink.taken, bytes);
}

TEST(Io, AWriteWithoutProgressIsWriteZeroAndOtherFailuresPassThrough) {
  // A write that takes 0 bytes without an error must end the loop, which would otherwise repeat
  // for ever.
  ScriptedSink stuck({{0, 3}, {0, 0}});
  EXPECT_EQ(write_all(stuck, counting(8)).error(), IoFailure::of(IoFailure::Own::kWriteZero));
  EXPECT_EQ(stuck.taken, counting(3));

  ScriptedSink failing({{EIO, 0}});
  EXPECT_EQ(write_all(failing, counting(8)).error(), IoFailure::from_errno(EIO));
}

TEST(Io, BufferedSinkHandsOnEverythingInOrderInFewWrites) {
  ScriptedSink inner({});
  BufferedSink sink(inner, 16);
  Bytes expected;
  // The pieces lie below, at and above the capacity of 16, with an empty one among them; 83 bytes
  // in all.
  for (std::size_t n : {1u, 5u, 9u, 3u, 40u, 2u, 16u, 0u, 7u}) {
    const auto piece = counting(n);
    ASSERT_TRUE(write_all(sink, piece));
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  EXPECT_LT(inner.taken.size(), expected.size());  // the tail waits for the flush
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(inner.taken, expected);
  EXPECT_LE(inner.calls, 7u);
}

TEST(Io, BufferedSinkReportsTheInnerFailure) {
  ScriptedSink inner({{ENOSPC, 0}});
  BufferedSink sink(inner, 4);
  // Three bytes fit the buffer of four, so the inner sink's error first shows at the flush.
  ASSERT_TRUE(sink.write(counting(3)));
  EXPECT_EQ(sink.flush().error(), IoFailure::from_errno(ENOSPC));
}

TEST(Io, BufferedSourceDeliversTheSameBytesInAnyPieces) {
  const auto data = counting(250);
  for (std::size_t piece : {1u, 7u, 16u, 17u, 300u}) {
    ScriptedSource inner(data, {{0, 5}, {0, 100}});
    BufferedSource source(inner, 16);
    Bytes got;
    for (;;) {
      Bytes out(piece);
      auto n = source.read(out);
      ASSERT_TRUE(n);
      // Only 0 means the end: a short read, such as one after the inner source's 5 bytes, must not
      // stop the loop.
      if (*n == 0) break;
      got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_EQ(got, data) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace tamblorix::backup::format
