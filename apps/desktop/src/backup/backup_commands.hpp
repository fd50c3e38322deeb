#pragma once

// The backup commands: backup_create, backup_restore and recovery_create.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends the three rows in the interface client's order.
void append_backup_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
