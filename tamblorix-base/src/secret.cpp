#include "tamblorix/base/secret.hpp"

#include <sodium.h>

namespace tamblorix::base {

SecretBytes SecretBytes::copy_of(ByteView bytes) {
  SecretBytes out;
  out.append(bytes);
  return out;
}

void SecretBytes::clear() {
  wipe(bytes_.data(), bytes_.size());
  bytes_.clear();
}

bool operator==(const SecretBytes& a, const SecretBytes& b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // sodium_memcmp folds every byte difference into one accumulator behind a volatile barrier:
  // no early exit, so the time does not tell where two keys differ.
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tamblorix::base
