#pragma once

// The manifest's JSON read a second time, for the sealing module only.

#include "tamblorix/crypto/bytes.hpp"
#include "tamblorix/manifest/error.hpp"
#include "tamblorix/manifest/format.hpp"

namespace tamblorix::manifest::format {

// parse_json with `take` of a text that parse_json has accepted already: the same events from
// the same reader, and so the same entries, without the hardened scan the text has passed.
// REQUIRES: `text` is unchanged since it was accepted (the caller holds it, and nobody writes
// to it).
[[nodiscard]] error::Result<Manifest> reread_json(crypto::ByteView text, const TakeEntry& take);

}  // namespace tamblorix::manifest::format
