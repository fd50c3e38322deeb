/*
 * Computes a BLAKE3 digest and a byte count of a stream while its chunks pass through unchanged.
 * Each wrapped stream shares ownership of the tap, so the totals can be read after the stream is
 * gone.
 */
#include "tamblorix/provider_api/hash_tap.hpp"

#include <blake3.h>

namespace tamblorix::provider_api {
namespace {

class TapSource final : public ByteStreamSource {
 public:
  TapSource(ByteStream inner, std::shared_ptr<HashTap> tap)
      : inner_(std::move(inner)), tap_(std::move(tap)) {}

  boost::asio::awaitable<StreamItem> next() override {
    StreamItem item = co_await inner_.next();
    // An empty item is the end of the stream and an inner failure is an error; both pass on
    // without touching the hash.
    if (item && *item) {
      const Bytes& chunk = ***item;
      tap_->update(chunk.data(), chunk.size());
    }
    co_return item;
  }

 private:
  ByteStream inner_;
  std::shared_ptr<HashTap> tap_;
};

}  // namespace

struct HashTap::State {
  blake3_hasher hasher;
};

HashTap::HashTap() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
HashTap::~HashTap() = default;

std::shared_ptr<HashTap> HashTap::create() { return std::shared_ptr<HashTap>(new HashTap()); }

ByteStream HashTap::wrap_stream(ByteStream inner) {
  // shared_from_this() needs a tap already owned by a shared_ptr, which create() provides.
  return ByteStream(std::make_unique<TapSource>(std::move(inner), shared_from_this()));
}

void HashTap::update(const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    blake3_hasher_update(&state_->hasher, data, size);
  }
  bytes_.fetch_add(size, std::memory_order_relaxed);
}

std::pair<std::uint64_t, Hash32> HashTap::finalize() const {
  // Count and digest are read separately, so they describe the same input only when no update() is
  // running.
  const std::uint64_t bytes = bytes_.load(std::memory_order_relaxed);
  Hash32 digest{};
  std::lock_guard lock(mutex_);
  // blake3_hasher_finalize leaves the hasher usable: more input may still be fed afterwards.
  blake3_hasher_finalize(&state_->hasher, digest.data(), digest.size());
  return {bytes, digest};
}

}  // namespace tamblorix::provider_api
