#pragma once

// File names and catalogue texts pass this check before they are used as text.

#include "tamblorix/contracts/utf8.hpp"

namespace tamblorix::core::utf8 {

using contracts::utf8::valid;

}  // namespace tamblorix::core::utf8
