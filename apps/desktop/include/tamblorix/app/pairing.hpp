#pragma once

// What devices of one drive show each other so that a user can tell them apart and compare them.

#include <string>

#include "tamblorix/base/bytes.hpp"

namespace tamblorix::app::pairing {

// The fingerprint of a device: the first 10 bytes of the BLAKE3 digest of the fingerprint label,
// the signing public key and the exchange public key (raw, no length prefixes), as five groups
// of four uppercase hexadecimal digits joined by single spaces: always 24 characters.
[[nodiscard]] std::string fingerprint(base::ByteView signing_public_key,
                                      base::ByteView exchange_public_key);

}  // namespace tamblorix::app::pairing
