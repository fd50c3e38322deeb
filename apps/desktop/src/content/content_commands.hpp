#pragma once

// The content commands: nodes_import and nodes_export, which move file contents across the
// drive's boundary, and versions_list, versions_restore and search_query.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends nodes_import and nodes_export.
void append_import_export_commands(std::vector<dispatch::CommandSpec>& rows);
// Appends versions_list, versions_restore and search_query.
void append_version_search_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
