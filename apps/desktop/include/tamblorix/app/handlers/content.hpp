#pragma once

// Helpers of the content commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/lifecycle_session.hpp"

namespace tamblorix::app::handlers::content {

// The node name of an imported file: the path's last component, when it is a normal name, valid
// UTF-8 and a valid node name; returned unchanged. Otherwise why not (the file counts as failed):
// invalid_input "import:no_file_name" for a path without a normal last component ("/", ".."),
// else the name check's reason (nodes::validate_name).
[[nodiscard]] contracts::error::Result<std::string> file_name_of(std::string_view path);

// Journals an import already committed (its node, then its first version), best effort: only
// while the drive is unlocked with a device identity; a failure is logged as the warning
// "import was not journalled" and never fails the command.
void journal_import(state::Drive& drive, const contracts::ids::NodeId& node,
                    const contracts::ids::VersionId& version);

// The hook an import passes to the core so that its two entries commit with it: empty while the
// drive is locked or has no device identity. Use it only while the drive is held unchanged.
[[nodiscard]] core::import::AfterImport journal_import_hook(state::Drive& drive);

// The opened display name of a device of the drive, or nothing: a failed read, an unknown
// device, a row without a sealed name and a name that does not open all give nothing.
[[nodiscard]] std::optional<std::string> device_name(state::Drive& drive,
                                                     const core::lifecycle::DriveSession& session,
                                                     const contracts::ids::DeviceId& device);

// Makes `version` the current version of `node` at `now` in one transaction and journals the
// change inside it, so that the entry commits with the change (best effort, as journal_hook: a
// journalling failure rolls back only the entry and is logged). Setting the version's flag fails
// with internal "version:set_current"; the other steps fail with the core's error. On failure
// nothing is changed. REQUIRES: the version belongs to the node.
[[nodiscard]] error::CmdResult<void> set_current_transaction(
    state::Drive& drive, const contracts::ids::NodeId& node,
    const contracts::ids::VersionId& version, std::int64_t now);

// `query` without the characters of the Unicode White_Space property at either end. Bytes that
// are not well-formed UTF-8 are not white space and end the trimming.
[[nodiscard]] std::string_view trim_white_space(std::string_view query);

}  // namespace tamblorix::app::handlers::content
