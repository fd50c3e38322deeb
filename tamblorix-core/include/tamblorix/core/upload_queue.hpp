#pragma once

// Which objects still have to reach the drive's primary provider, and the uploads that take them
// there. The rule: every object of a file's current version that is in the local store and not
// yet on the upload target has one open upload; queueing is idempotent, so it can be asked for
// at every occasion (an import's commit, each sync pass, syncing switched on, a new primary)
// without ever making a second open upload for one object.
//
// An object's remote_state says where it is on one provider only: the upload target, the
// provider id that the drive setting kUploadTargetKey names. When the primary provider changes,
// what was uploaded to the old one is not on the new one, so the sweep starts over for the new
// target: uploaded objects count as not uploaded again, synced files as local only, and open
// uploads that have not started are moved to the new target.
//
// Thread use: the caller's thread and Db, like every catalogue function.

#include <cstdint>
#include <string_view>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"

namespace tamblorix::core::transfers {

template <class T>
using Result = contracts::error::Result<T>;

// Uploads of new content go ahead of the queue's default of 100.
inline constexpr std::int64_t kUploadPriority = 0;
// The drive setting whose value_json is the upload target's id as a JSON string.
inline constexpr std::string_view kUploadTargetKey = "upload_target";

// Queues an upload to `provider` for each object of `version` (its chunks, then its manifest)
// that the rule above asks for, inside the caller's transaction: an import calls it in its own
// commit, so a file is never recorded without its uploads. Returns how many were queued. It runs
// in a savepoint of its own: when it fails, what it wrote is taken back and the caller's
// transaction is as it was. A version that is not the current one of a live file node queues
// nothing.
[[nodiscard]] Result<std::uint64_t> queue_version_uploads(db::Db& db,
                                                          const contracts::ids::DriveId& drive,
                                                          const contracts::ids::VersionId& version,
                                                          const contracts::ids::ProviderId& provider);

struct UploadSweep {
  std::uint64_t queued = 0;     // uploads inserted
  bool target_changed = false;  // the objects' remote states were started over for `provider`
};

// In one transaction: makes `provider` the upload target (starting over when another one was;
// a drive without a recorded target takes `provider` as it stands), then queues an upload for
// every object of every current version that the rule asks for. An object whose upload to
// `provider` failed or was cancelled is left to the user's retry.
[[nodiscard]] Result<UploadSweep> tx_queue_missing_uploads(
    db::Db& db, const contracts::ids::DriveId& drive, const contracts::ids::ProviderId& provider);

// True unless the drive records another upload target than `provider`: an upload that completes
// to a provider that is no longer the target does not make its object count as uploaded.
[[nodiscard]] Result<bool> is_upload_target(db::Db& db, const contracts::ids::DriveId& drive,
                                            const contracts::ids::ProviderId& provider);

}  // namespace tamblorix::core::transfers
