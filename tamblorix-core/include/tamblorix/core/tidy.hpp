#pragma once

// What killed processes leave in a drive's keeping, cleared when the drive is next unlocked: the
// plaintext leftovers of exports that did not finish, in the folders they were writing into, and
// the sealed object files of imports that did not finish, which no catalogue row names.

#include <cstdint>

#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/store.hpp"

namespace tamblorix::core::tidy {

using contracts::error::Result;

struct Tidied {
  std::uint64_t export_leftovers = 0;
  std::uint64_t orphan_objects = 0;

  friend bool operator==(const Tidied&, const Tidied&) = default;
};

// Runs both sweeps right after an unlock, while nothing else uses the drive. Failures are
// logged, never returned: an unlock never fails for them, and the next one tries again.
Tidied after_unlock(db::Db& db, const lifecycle::DriveSession& session,
                    const store::ObjectStore& store);

// Removes the object files that no objects row names (by id or by object_identifier) and that
// were last written before the last completed import of the drive and before the oldest import
// still running anywhere (store::WriteClaim), with a second's margin for the file system's
// coarser clock: so never a file that a running import may still record. Without a completed
// import nothing is removed. Returns how many files were removed.
[[nodiscard]] Result<std::uint64_t> remove_orphan_objects(db::Db& db,
                                                          const contracts::ids::DriveId& drive,
                                                          const store::ObjectStore& store);

}  // namespace tamblorix::core::tidy
