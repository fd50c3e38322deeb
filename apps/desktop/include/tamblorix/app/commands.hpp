#pragma once

// The application's command table: every command that is built, in the order of the
// interface's client. A name that is not in it is answered like any unknown name.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

[[nodiscard]] std::vector<dispatch::CommandSpec> table();

}  // namespace tamblorix::app::commands
