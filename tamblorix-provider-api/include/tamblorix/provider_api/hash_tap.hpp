#pragma once

// HashTap: hashes an upload body with BLAKE3 while it streams, so a provider can check the
// written bytes against PutOptions::expected_hash without holding the whole body.
//
// Order of use inside an upload: make a tap, wrap the caller's body with it, send the wrapped
// stream, and only after the response has arrived call finalize().

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api {

class HashTap : public std::enable_shared_from_this<HashTap> {
 public:
  [[nodiscard]] static std::shared_ptr<HashTap> create();

  // A stream yielding exactly the items of `inner` (chunks never split or joined) while feeding
  // every chunk to the tap. Error items pass through without feeding anything.
  [[nodiscard]] ByteStream wrap_stream(ByteStream inner);

  // (total bytes fed, BLAKE3 digest of everything fed so far). Does not consume the hasher.
  [[nodiscard]] std::pair<std::uint64_t, Hash32> finalize() const;

  // Feeds bytes directly (for providers that read the body themselves).
  void update(const std::uint8_t* data, std::size_t size);

  ~HashTap();

 private:
  HashTap();
  struct State;
  std::unique_ptr<State> state_;  // keeps blake3.h out of this header
  mutable std::mutex mutex_;
  std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace tamblorix::provider_api
