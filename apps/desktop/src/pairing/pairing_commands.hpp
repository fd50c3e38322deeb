#pragma once

// The pairing commands: pairing_start and pairing_complete on the admitting device,
// pairing_fetch_keys on the joining one.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

void append_pairing_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
