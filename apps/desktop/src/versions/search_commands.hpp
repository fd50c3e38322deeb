#pragma once

// The search command: search_query.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends search_query.
void append_search_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
