#pragma once

// The words a user reads for a failure. One table, apps/desktop/shared/error_messages.json, is
// shared by the reports the core sends and the window (which reads the same file), so a failure
// reads the same wherever it shows. Each row gives an error code, a detail ("" for the code's
// own row), a message and a recommended action.

#include <string>
#include <string_view>
#include <vector>

namespace tamblorix::app::messages {

struct Row {
  std::string code;
  std::string detail;
  std::string message;
  std::string action;  // may be empty on a detail row: the code's own action applies
};

struct Words {
  std::string_view message;
  std::string_view action;
};

// The table's rows in file order. Empty only if the embedded table does not parse, which the
// tests rule out.
[[nodiscard]] const std::vector<Row>& rows();

// The words of a report: the row of exactly (code, detail); else, of the rows of `code` whose
// detail is a leading part of `detail` followed by ":", the longest (so "export:create:not_found"
// and "network_denied: <the provider's text>" find their rows); else the code's own row. A part
// the chosen row lacks (an empty action) comes from the code's own row. Nothing is found for a
// code without a row: both views are then empty.
[[nodiscard]] Words words_for(std::string_view code, std::string_view detail);

}  // namespace tamblorix::app::messages
