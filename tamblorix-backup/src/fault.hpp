#pragma once

// A seam for tests of the archive and package writers and of the restore: named points at which
// a test can make the next step fail with an errno of its choice, cut writes short, or stop the
// process outright (a crash between two steps); and the key derivation, which a test may answer
// from a memo so that many archives under one salt cost one Argon2id run. Without hooks every
// point lets its step run and the derivation is the toolkit's.

#include <cstddef>
#include <functional>
#include <string_view>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/crypto/error.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::fault {

// Returns 0 to let the step at `point` run, or the errno it must fail with. May end the process.
using Hook = std::function<int(std::string_view point)>;

// The most bytes the next write at `point` may take (the rest is left to a later write), or
// nothing to leave it whole.
using WriteCap = std::function<std::size_t(std::string_view point, std::size_t offered)>;

using Derive = std::function<crypto::error::Result<base::SecretBytes>(
    std::string_view passphrase, base::ByteView salt, const crypto::kdf::KdfParams& params)>;

// Each installs its hook, or removes it when empty. Set from one thread while nothing else runs.
void set_hook(Hook hook);
void set_write_cap(WriteCap cap);
void set_derive(Derive derive);

// 0, or the errno the hook chose for `point`.
[[nodiscard]] int at(std::string_view point);
// How many of `offered` bytes the write at `point` may take.
[[nodiscard]] std::size_t write_cap(std::string_view point, std::size_t offered);
// The key of `passphrase`, `salt` and `params`: the toolkit's derive_key unless a test hooks it.
[[nodiscard]] crypto::error::Result<base::SecretBytes> derive_key(
    std::string_view passphrase, base::ByteView salt, const crypto::kdf::KdfParams& params);

}  // namespace tamblorix::backup::fault
