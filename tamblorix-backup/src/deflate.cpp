#include "tamblorix/backup/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace tamblorix::backup::format {
namespace {

// Raw DEFLATE: negative window bits leave out the zlib header and trailer.
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;
// zlib counts in unsigned int; larger inputs are fed in pieces of this size.
constexpr std::size_t kMaxFeed = std::numeric_limits<uInt>::max();

// Ends a zlib stream however the function that began it returns.
template <int (*End)(z_stream*)>
class StreamGuard {
 public:
  explicit StreamGuard(z_stream& stream) : stream_(stream) {}
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;
  ~StreamGuard() { End(&stream_); }

 private:
  z_stream& stream_;
};

// zlib takes a non-const input pointer but never writes through it.
Bytef* input_pointer(ByteView input) { return const_cast<Bytef*>(input.data()); }

}  // namespace

Result<Bytes> compress(ByteView input) {
  z_stream stream{};
  if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, kRawWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(DriveError::internal("backup:compress"));
  }
  const StreamGuard<deflateEnd> guard(stream);
  Bytes out;
  std::array<Bytef, kInflateStepBytes> step{};
  int rc = Z_OK;
  do {
    if (stream.avail_in == 0 && !input.empty()) {
      const std::size_t n = std::min(input.size(), kMaxFeed);
      stream.next_in = input_pointer(input);
      stream.avail_in = static_cast<uInt>(n);
      input = input.subspan(n);
    }
    const int flush = input.empty() ? Z_FINISH : Z_NO_FLUSH;
    stream.next_out = step.data();
    stream.avail_out = static_cast<uInt>(step.size());
    rc = deflate(&stream, flush);
    if (rc == Z_STREAM_ERROR) return std::unexpected(DriveError::internal("backup:compress"));
    out.insert(out.end(), step.data(), step.data() + (step.size() - stream.avail_out));
  } while (rc != Z_STREAM_END);
  return out;
}

Result<Bytes> decompress(ByteView input, std::uint64_t cap) {
  z_stream stream{};
  if (inflateInit2(&stream, kRawWindowBits) != Z_OK) {
    return std::unexpected(integrity("backup:decompress"));
  }
  const StreamGuard<inflateEnd> guard(stream);
  Bytes out;
  std::array<Bytef, kInflateStepBytes> step{};
  for (;;) {
    if (stream.avail_in == 0 && !input.empty()) {
      const std::size_t n = std::min(input.size(), kMaxFeed);
      stream.next_in = input_pointer(input);
      stream.avail_in = static_cast<uInt>(n);
      input = input.subspan(n);
    }
    stream.next_out = step.data();
    stream.avail_out = static_cast<uInt>(step.size());
    const int rc = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = step.size() - stream.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return std::unexpected(integrity("backup:decompress"));
    }
    if (produced > cap - out.size()) return std::unexpected(integrity("backup:decompress_cap"));
    out.insert(out.end(), step.data(), step.data() + produced);
    if (rc == Z_STREAM_END) {
      // The stream must be the whole input: nothing may follow its final block.
      if (stream.avail_in != 0 || !input.empty()) {
        return std::unexpected(integrity("backup:decompress"));
      }
      return out;
    }
    // No progress with every byte consumed: the input ended before the stream did.
    if (produced == 0 && stream.avail_in == 0 && input.empty()) {
      return std::unexpected(integrity("backup:decompress"));
    }
  }
}

}  // namespace tamblorix::backup::format
