#pragma once

// What the transfer and conflict commands check before they take the session.

#include <string_view>

#include "tamblorix/app/error.hpp"
#include "tamblorix/contracts/enums.hpp"

namespace tamblorix::app::handlers::queue {

// "kept_local", "kept_remote" or "kept_both", compared byte for byte; anything else (the other
// resolution types included) is invalid_input "resolution:unsupported".
[[nodiscard]] error::CmdResult<contracts::enums::ResolutionType> parse_resolution(
    std::string_view text);

}  // namespace tamblorix::app::handlers::queue
