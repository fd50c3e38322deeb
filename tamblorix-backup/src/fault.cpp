/*
 * The hook lives in a static built on first use, so set_derive and derive_key share one slot for
 * the whole process; while it is empty, derive_key goes to the toolkit.
 */
#include "fault.hpp"

#include <utility>

namespace tamblorix::backup::fault {
namespace {

Derive& derive() {
  static Derive installed;
  return installed;
}

}  // namespace

void set_derive(Derive d) { derive() = std::move(d); }

crypto::error::Result<base::SecretBytes> derive_key(std::string_view passphrase,
                                                    base::ByteView salt,
                                                    const crypto::kdf::KdfParams& params) {
  if (derive()) return derive()(passphrase, salt, params);
  return crypto::kdf::derive_key(passphrase, salt, params);
}

}  // namespace tamblorix::backup::fault
