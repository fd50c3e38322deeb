#pragma once

// Catalogue operations that merging another device's changes into this drive needs beyond the
// plain row reads and writes: existence checks that decode nothing, a node brought back from the
// trash and from deletion at once, and the drive's default provider. Each function runs one
// statement and opens no transaction: the merge runs them inside its own.

#include <cstdint>
#include <span>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

// Whether a nodes row has that id, whatever its state (trashed and deleted nodes too) and
// whether or not its other columns decode.
[[nodiscard]] Result<bool> has_node_row(Db& db, const contracts::ids::NodeId& id);

// Clears both the trash time and the deletion mark; sets updated_at and adds 1 to revision.
// An unknown id changes nothing and is no error.
[[nodiscard]] Result<void> revive_node(Db& db, const contracts::ids::NodeId& id, std::int64_t now);

// Whether another live (neither trashed nor deleted) child of `parent_id` in the drive carries
// the name search token `search_token`; `except` itself never counts.
[[nodiscard]] Result<bool> live_sibling_has_token(Db& db, const contracts::ids::DriveId& drive_id,
                                                  const contracts::ids::NodeId& parent_id,
                                                  std::span<const std::uint8_t> search_token,
                                                  const contracts::ids::NodeId& except);

// Whether a version of the node, deleted-marked ones included, already has that number.
[[nodiscard]] Result<bool> version_number_taken(Db& db, const contracts::ids::NodeId& node_id,
                                                std::int64_t version_number);

// Makes `provider_id` the drive's default provider and sets updated_at. It does not check that
// the provider belongs to the drive: callers do. An unknown drive changes nothing.
[[nodiscard]] Result<void> set_drive_default_provider(Db& db,
                                                      const contracts::ids::DriveId& drive_id,
                                                      const contracts::ids::ProviderId& provider_id,
                                                      std::int64_t now);

}  // namespace tamblorix::core::db
