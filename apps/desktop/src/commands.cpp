#include "tamblorix/app/commands.hpp"

namespace tamblorix::app::commands {

std::vector<dispatch::CommandSpec> table() {
  std::vector<dispatch::CommandSpec> rows;
  // Each command family appends its rows here, one line per family, in the client's order.
  return rows;
}

}  // namespace tamblorix::app::commands
