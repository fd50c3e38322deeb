#pragma once

// The drive commands: drive_status, drive_create, drive_unlock, drive_lock,
// drive_change_passphrase and passphrase_strength.

#include <vector>

#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/handlers/drive.hpp"

namespace tamblorix::app::commands {

// Appends the six rows in the interface client's order. `probe` reaches the creation's steps
// (tests only).
void append_drive_commands(std::vector<dispatch::CommandSpec>& rows,
                           handlers::drive::CreateProbe probe = {});

}  // namespace tamblorix::app::commands
