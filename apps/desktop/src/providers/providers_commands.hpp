#pragma once

// The provider commands: providers_list, providers_add, providers_test, providers_remove and
// providers_set_primary.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends the five rows in the interface client's order.
void append_provider_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
