#pragma once

// The folder-tree commands: nodes_list, nodes_create_folder, nodes_rename, nodes_move,
// nodes_trash, nodes_restore, nodes_delete_permanent, nodes_set_favourite, nodes_set_pinned,
// nodes_path and trash_list.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends nodes_list to nodes_set_pinned, in the interface client's order.
void append_node_commands(std::vector<dispatch::CommandSpec>& rows);
// Appends nodes_path and trash_list.
void append_node_view_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
