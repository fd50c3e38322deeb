#pragma once

// The sync and device commands: sync_now, sync_status, devices_list and devices_revoke.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

void append_sync_status_commands(std::vector<dispatch::CommandSpec>& rows);
void append_device_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
