#pragma once

// ByteStream: a pull stream of shared immutable chunks ending either at the end of the body or at
// one error. The wrapper makes the contract hard to break: once the source has ended or failed,
// every further `next()` repeats that end or that error without calling the source again.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "tamblorix/provider_api/error.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api {

// One item: a chunk, an error, or std::nullopt for the end of the stream.
using StreamItem = std::optional<Result<SharedBytes>>;

// What a stream pulls from. `next()` is never called again before the previous call completed,
// nor after it returned the end or an error.
class ByteStreamSource {
 public:
  virtual ~ByteStreamSource() = default;
  virtual boost::asio::awaitable<StreamItem> next() = 0;
};

class ByteStream {
 public:
  explicit ByteStream(std::unique_ptr<ByteStreamSource> source);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  ~ByteStream();

  // The next item. Not to be called again before the previous call completed.
  [[nodiscard]] boost::asio::awaitable<StreamItem> next();

 private:
  std::unique_ptr<ByteStreamSource> source_;
  std::optional<ProviderError> error_;  // sticky once seen
  bool ended_ = false;
};

// Yields the whole buffer as one chunk (also when it is empty), then the end.
[[nodiscard]] ByteStream stream_from_bytes(Bytes bytes);
[[nodiscard]] ByteStream stream_from_shared(SharedBytes bytes);

// Collects the stream into one buffer. A chunk that would take the length past `bound` ends it
// with ProviderInternalError "object exceeds <bound>-byte bound for full read" (a length exactly
// equal to the bound is accepted); an error item is returned as it is.
[[nodiscard]] boost::asio::awaitable<Result<Bytes>> bytes_from_stream(ByteStream stream,
                                                                      std::uint64_t bound);

}  // namespace tamblorix::provider_api
