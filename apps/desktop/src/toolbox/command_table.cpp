/*
 * Builds the full list of command specs by passing one vector through the append function of each
 * family. The rows stand in the order of the calls, and a family that is not called here has no
 * commands in the result. Each call of the function builds a new vector that the caller owns.
 */
#include "backup/backup_commands.hpp"
#include "content/content_commands.hpp"
#include "nodes/nodes_commands.hpp"
#include "pairing/pairing_commands.hpp"
#include "providers/providers_commands.hpp"
#include "queue/queue_commands.hpp"
#include "settings/settings_commands.hpp"
#include "sharing/sharing_commands.hpp"
#include "sync/sync_commands.hpp"
#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/commands/drive.hpp"
#include "versions/search_commands.hpp"
#include "versions/versions_commands.hpp"

namespace tamblorix::app::commands {

std::vector<dispatch::CommandSpec> table() {
  std::vector<dispatch::CommandSpec> rows;
  // Each command family appends its rows here, one line per family, in the client's order.
  append_drive_commands(rows);
  append_node_commands(rows);
  append_import_export_commands(rows);
  append_node_view_commands(rows);
  append_version_commands(rows);
  append_search_commands(rows);
  append_transfer_commands(rows);
  append_conflict_commands(rows);
  append_provider_commands(rows);
  append_sync_status_commands(rows);
  append_device_list_commands(rows);
  append_pairing_commands(rows);
  // Kept apart from the device list so that the pairing rows stand between the two.
  append_device_revoke_commands(rows);
  append_share_commands(rows);
  append_audit_commands(rows);
  append_backup_commands(rows);
  append_settings_commands(rows);
  return rows;
}

}  // namespace tamblorix::app::commands
