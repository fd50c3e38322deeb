#pragma once

// The transfer queue and conflict commands: transfers_list, transfers_pause, transfers_resume,
// transfers_cancel, conflicts_list and conflicts_resolve.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

void append_transfer_commands(std::vector<dispatch::CommandSpec>& rows);
void append_conflict_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
