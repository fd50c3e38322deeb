#pragma once

// The settings and audit commands: settings_get, settings_set, audit_list and audit_verify.

#include <vector>

#include "tamblorix/app/dispatch.hpp"

namespace tamblorix::app::commands {

// Appends settings_get and settings_set.
void append_settings_commands(std::vector<dispatch::CommandSpec>& rows);
// Appends audit_list and audit_verify.
void append_audit_commands(std::vector<dispatch::CommandSpec>& rows);

}  // namespace tamblorix::app::commands
