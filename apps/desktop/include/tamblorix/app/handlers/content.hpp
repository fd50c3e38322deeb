#pragma once

// Helpers of the content commands.

#include <optional>
#include <string>
#include <string_view>

namespace tamblorix::app::handlers::content {

// The node name of an imported file: the path's last component, when it is a normal name, valid
// UTF-8 and a valid node name; returned unchanged. Otherwise nothing (the file counts as failed).
[[nodiscard]] std::optional<std::string> file_name_of(std::string_view path);

}  // namespace tamblorix::app::handlers::content
