#pragma once

// The sharing commands: shares_list, share_create, share_accept and share_revoke.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends the four rows in the interface client's order.
void append_share_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
