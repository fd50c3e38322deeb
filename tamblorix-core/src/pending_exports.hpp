#pragma once

// The destination folders of exports under way that may leave a named file behind (a temporary
// named from the start, or one linked under a temporary name on its way over an existing file),
// kept in the catalogue, so that the next unlock can sweep what an export killed there left
// even if the user never exports into that folder again. An export whose file has no name until
// it takes the destination's leaves nothing and records nothing. Each record is one
// drive_settings row "export_in_progress:<uuid>" whose value is the folders' paths, each ended
// by a NUL byte, sealed under the node-metadata key (a folder's path says as much as a name);
// the row goes when the batch of exports that made it ends.

#include <cstdint>
#include <span>
#include <string>

#include "tamblorix/contracts/error.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"

namespace tamblorix::core::exporting {

using contracts::error::Result;

// One record, removed when it goes.
class PendingExports {
 public:
  // Records `folders` (paths as the export opens them) in a forced statement of its own, before
  // anything that could be left behind is made in them.
  [[nodiscard]] static Result<PendingExports> begin(db::Db& db,
                                                    const lifecycle::DriveSession& session,
                                                    std::span<const std::string> folders);

  PendingExports(PendingExports&& other) noexcept;
  PendingExports& operator=(PendingExports&&) = delete;
  PendingExports(const PendingExports&) = delete;
  PendingExports& operator=(const PendingExports&) = delete;
  // Removes the record; a failure is logged (the next unlock then sweeps those folders once
  // more, which finds nothing of a batch that ended).
  ~PendingExports();

 private:
  PendingExports(db::Db& db, contracts::ids::DriveId drive, std::string key)
      : db_(&db), drive_(drive), key_(std::move(key)) {}

  db::Db* db_;
  contracts::ids::DriveId drive_;
  std::string key_;  // empty once moved from
};

// Sweeps the leftovers of killed exports from the folders of every recorded batch (see
// sweep_leftovers) and removes the records, whether or not a folder could be reached. Returns
// how many leftovers were removed; failures are logged, never returned.
std::uint64_t sweep_unfinished(db::Db& db, const lifecycle::DriveSession& session);

}  // namespace tamblorix::core::exporting
