#pragma once

// Finding live nodes of a drive: by the sealed search token of their name, and the most recently
// changed ones. Both leave out trashed and deleted nodes and answer at most `limit` ids, most
// recently changed first; a row whose id does not parse is left out. Their failures are internal,
// without the database's own words: "search:prepare" when the statement does not compile,
// "search:query" when it fails while running.

#include <cstdint>
#include <span>
#include <vector>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::db {

// The nodes whose name search token is exactly `search_token`.
[[nodiscard]] Result<std::vector<contracts::ids::NodeId>> find_nodes_by_token(
    Db& db, const contracts::ids::DriveId& drive_id, std::span<const std::uint8_t> search_token,
    std::int64_t limit);

// The drive's items: every live node but the root folder, which is the drive itself.
[[nodiscard]] Result<std::vector<contracts::ids::NodeId>> recent_nodes(
    Db& db, const contracts::ids::DriveId& drive_id, std::int64_t limit);

}  // namespace tamblorix::core::db
