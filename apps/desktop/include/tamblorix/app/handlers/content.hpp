#pragma once

// Helpers of the content commands.

#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/state.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/import.hpp"

namespace tamblorix::app::handlers::content {

// The node name of an imported file: the path's last component, when it is a normal name, valid
// UTF-8 and a valid node name; returned unchanged. Otherwise nothing (the file counts as failed).
[[nodiscard]] std::optional<std::string> file_name_of(std::string_view path);

// Journals an import already committed (its node, then its first version), best effort: only
// while the drive is unlocked with a device identity; a failure is logged as the warning
// "import was not journalled" and never fails the command.
void journal_import(state::Drive& drive, const contracts::ids::NodeId& node,
                    const contracts::ids::VersionId& version);

// The hook an import passes to the core so that its two entries commit with it: empty while the
// drive is locked or has no device identity. Use it only while the drive is held unchanged.
[[nodiscard]] core::import::AfterImport journal_import_hook(state::Drive& drive);

}  // namespace tamblorix::app::handlers::content
