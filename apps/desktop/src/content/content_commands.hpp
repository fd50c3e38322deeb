#pragma once

// The content commands: nodes_import and nodes_export, which move file contents across the
// drive's boundary.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends nodes_import and nodes_export.
void append_import_export_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
