#pragma once

// The key derivation, which a test may answer from a memo so that many archives under one salt
// cost one Argon2id run. Without a hook the derivation is the toolkit's.

#include <functional>
#include <string_view>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::fault {

using Derive = std::function<crypto::error::Result<base::SecretBytes>(
    std::string_view passphrase, base::ByteView salt, const crypto::kdf::KdfParams& params)>;

// Installs the hook, or removes it when empty. Set from one thread while nothing else runs.
void set_derive(Derive derive);

// The key of `passphrase`, `salt` and `params`: the toolkit's derive_key unless a test hooks it.
[[nodiscard]] crypto::error::Result<base::SecretBytes> derive_key(
    std::string_view passphrase, base::ByteView salt, const crypto::kdf::KdfParams& params);

}  // namespace tamblorix::backup::fault
