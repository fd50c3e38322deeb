#pragma once

// BLAKE3 hashing, plain and keyed, in one shot or streaming, over the official C
// implementation (SIMD paths chosen at run time).

#include <blake3.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/crypto/error.hpp"

namespace tamblorix::crypto::blake3 {

inline constexpr std::size_t kDigestBytes = BLAKE3_OUT_LEN;
inline constexpr std::size_t kKeyBytes = BLAKE3_KEY_LEN;
using Digest = std::array<std::uint8_t, kDigestBytes>;

// Incremental BLAKE3 in constant memory: feed the same buffers that are encrypted or written,
// so a file is read once. Slicing does not matter: the digest equals the one-shot hash of
// everything fed. Move-only; the state (which holds the key of a keyed hasher) is wiped on
// destruction. Not for use from two threads at once.
class StreamingHasher {
 public:
  StreamingHasher();
  // A keyed hasher (BLAKE3's keyed mode, a MAC/PRF); a key that is not 32 bytes fails with
  // InvalidKeyLength.
  [[nodiscard]] static error::Result<StreamingHasher> keyed(ByteView key);

  StreamingHasher(StreamingHasher&& other) noexcept;
  StreamingHasher& operator=(StreamingHasher&& other) noexcept;
  StreamingHasher(const StreamingHasher&) = delete;
  StreamingHasher& operator=(const StreamingHasher&) = delete;
  ~StreamingHasher();

  void update(ByteView bytes);
  // The digest of everything fed so far; the hasher may be fed further afterwards.
  [[nodiscard]] Digest finalize() const;

 private:
  blake3_hasher state_;
};

[[nodiscard]] Digest blake3_hash(ByteView bytes);
// Fails with InvalidKeyLength unless the key is 32 bytes.
[[nodiscard]] error::Result<Digest> blake3_keyed_hash(ByteView key, ByteView bytes);

}  // namespace tamblorix::crypto::blake3
