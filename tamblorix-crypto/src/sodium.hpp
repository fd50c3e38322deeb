#pragma once

// libsodium must be initialised once per process before use: the call also picks the SIMD
// implementations of ChaCha20 and Poly1305 for this CPU. Every entry point into libsodium goes
// through ensure_sodium() first.

namespace tamblorix::crypto::detail {

void ensure_sodium();

}  // namespace tamblorix::crypto::detail
