#pragma once

// The version commands: versions_list and versions_restore.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends versions_list and versions_restore.
void append_version_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
