#pragma once

// The toolkit speaks the shared byte vocabulary.

#include "tamblorix/base/bytes.hpp"

namespace tamblorix::crypto {

using base::as_bytes;
using base::Bytes;
using base::ByteView;

}  // namespace tamblorix::crypto
