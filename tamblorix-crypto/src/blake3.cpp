/*
 * Computes BLAKE3 digests, plain or keyed, on the C library's hasher state. The one-shot functions
 * drive the streaming class through init, update and finalize. That state can hold a key, so moves
 * and destruction wipe it.
 */
#include "tamblorix/crypto/blake3.hpp"

#include <cstring>

#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::crypto::blake3 {

StreamingHasher::StreamingHasher() { blake3_hasher_init(&state_); }

error::Result<StreamingHasher> StreamingHasher::keyed(ByteView key) {
  if (key.size() != kKeyBytes) {
    return std::unexpected(error::CryptoError::invalid_key_length(kKeyBytes, key.size()));
  }
  StreamingHasher hasher;
  // Replaces the plain state set up by the constructor. The C function reads kKeyBytes from a bare
  // pointer, hence the length check first.
  blake3_hasher_init_keyed(&hasher.state_, key.data());
  return hasher;
}

// The C state is plain data; a move copies it and leaves the source a fresh plain hasher with
// no trace of a key.
StreamingHasher::StreamingHasher(StreamingHasher&& other) noexcept {
  std::memcpy(&state_, &other.state_, sizeof state_);
  base::wipe(&other.state_, sizeof other.state_);
  blake3_hasher_init(&other.state_);
}

StreamingHasher& StreamingHasher::operator=(StreamingHasher&& other) noexcept {
  // Without this test a self-move would wipe the state, losing the key and the input so far.
  if (this != &other) {
    std::memcpy(&state_, &other.state_, sizeof state_);
    base::wipe(&other.state_, sizeof other.state_);
    blake3_hasher_init(&other.state_);
  }
  return *this;
}

StreamingHasher::~StreamingHasher() { base::wipe(&state_, sizeof state_); }

void StreamingHasher::update(ByteView bytes) {
  blake3_hasher_update(&state_, bytes.data(), bytes.size());
}

Digest StreamingHasher::finalize() const {
  Digest out;
  // Finalizing leaves the state unchanged, so more input may follow and a later digest covers all
  // of it.
  blake3_hasher_finalize(&state_, out.data(), out.size());
  return out;
}

Digest blake3_hash(ByteView bytes) {
  StreamingHasher hasher;
  hasher.update(bytes);
  return hasher.finalize();
}

error::Result<Digest> blake3_keyed_hash(ByteView key, ByteView bytes) {
  StreamingHasher hasher = TRY(StreamingHasher::keyed(key));
  hasher.update(bytes);
  return hasher.finalize();
}

}  // namespace tamblorix::crypto::blake3
