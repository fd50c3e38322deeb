#pragma once

// The sync and device commands: sync_now, sync_status, devices_list and devices_revoke.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

void append_sync_status_commands(std::vector<dispatch::CommandSpec>& rows);
// devices_list, and devices_revoke apart from it: the pairing commands stand between them.
void append_device_list_commands(std::vector<dispatch::CommandSpec>& rows);
void append_device_revoke_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
