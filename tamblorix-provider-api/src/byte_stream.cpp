/*
 * Turns a buffer in memory into a one-chunk stream, and drains a stream back into one buffer under
 * a size limit. Both meet in ByteStream::next(), which records how its source finished and then
 * drops it, so later calls answer from the stored state alone.
 */
#include "tamblorix/provider_api/byte_stream.hpp"

#include <boost/asio/this_coro.hpp>
#include <string>

namespace tamblorix::provider_api {
namespace {

class SharedBytesSource final : public ByteStreamSource {
 public:
  explicit SharedBytesSource(SharedBytes bytes) : bytes_(std::move(bytes)) {}

  boost::asio::awaitable<StreamItem> next() override {
    if (!bytes_) co_return std::nullopt;
    // The exchange leaves bytes_ null, which makes the following call report the end.
    co_return StreamItem(std::exchange(bytes_, nullptr));
  }

 private:
  SharedBytes bytes_;
};

}  // namespace

ByteStream::ByteStream(std::unique_ptr<ByteStreamSource> source) : source_(std::move(source)) {}
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
ByteStream::~ByteStream() = default;

boost::asio::awaitable<StreamItem> ByteStream::next() {
  if (error_) co_return StreamItem(std::unexpected(*error_));
  // A null source_, as in a moved-from stream, reads as the end.
  if (ended_ || !source_) co_return std::nullopt;
  StreamItem item = co_await source_->next();
  if (!item) {
    ended_ = true;
    source_.reset();  // release the source's resources (file, connection) as soon as it ends
  } else if (!*item) {
    error_ = item->error();
    source_.reset();
  }
  co_return item;
}

ByteStream stream_from_shared(SharedBytes bytes) {
  // A null pointer would otherwise end the stream without any chunk.
  if (!bytes) bytes = std::make_shared<const Bytes>();
  return ByteStream(std::make_unique<SharedBytesSource>(std::move(bytes)));
}

ByteStream stream_from_bytes(Bytes bytes) {
  return stream_from_shared(std::make_shared<const Bytes>(std::move(bytes)));
}

boost::asio::awaitable<Result<Bytes>> bytes_from_stream(ByteStream stream, std::uint64_t bound) {
  Bytes out;
  for (;;) {
    StreamItem item = co_await stream.next();
    if (!item) co_return out;
    if (!*item) co_return std::unexpected(std::move(*item).error());
    const Bytes& chunk = ***item;
    // The subtraction cannot wrap, since out never grows past bound. With bound 10 and 8 bytes
    // held, a chunk of 2 fits and one of 3 fails.
    if (chunk.size() > bound - out.size()) {
      co_return std::unexpected(ProviderError::internal(
          "object exceeds " + std::to_string(bound) + "-byte bound for full read"));
    }
    // Vector growth is geometric, so collecting many small chunks stays linear.
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
}

}  // namespace tamblorix::provider_api
