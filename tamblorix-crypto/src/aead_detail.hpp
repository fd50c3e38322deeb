#pragma once

// The cipher below the Aad layer, for the known-answer tests (whose associated data is raw
// bytes) and for aead.cpp itself.

#include <cstddef>

#include "tamblorix/crypto/aead.hpp"

namespace tamblorix::crypto::aead::detail {

// Length limits of the cipher, checked before libsodium is called: past them libsodium
// aborts the process instead of reporting an error.
[[nodiscard]] bool plaintext_length_ok(std::size_t length);
// Ciphertext with its tag: at least a tag, at most the longest plaintext plus a tag.
[[nodiscard]] bool ciphertext_length_ok(std::size_t length);

// The byte form (nonce || ciphertext || tag) of `plaintext` under raw associated data.
[[nodiscard]] error::Result<Bytes> seal_raw(ByteView key, ByteView ad, ByteView plaintext,
                                            const Nonce& nonce);
// The plaintext of `ciphertext` (with tag) under raw associated data.
[[nodiscard]] error::Result<Bytes> open_raw(ByteView key, ByteView ad, const Nonce& nonce,
                                            ByteView ciphertext);

}  // namespace tamblorix::crypto::aead::detail
