#pragma once

// How the local-folder provider writes a whole file, through the atomic whole-file writer: the
// bytes go to a fresh ".tmp-<uuid>" file in the object's own folder, are forced to disk there,
// and the finished file is renamed onto the object's name; the folder is then forced to disk too,
// so that an acknowledged write survives a power loss. A reader therefore sees the old object or
// the new one, never a part of one. Everything here blocks and runs on the runtime's blocking
// pool.

#include <string>
#include <string_view>

#include "local_keys.hpp"
#include "tamblorix/base/atomic_file.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/provider_api/error.hpp"

namespace tamblorix::provider_api::local_folder {

namespace posix = base::posix;

// A write in progress: the temporary file being filled in the object's own folder. Its
// folder() serves related work there (multipart parts); discard() removes the temporary file of
// a write that will not be published.
using StagedWrite = base::atomic_file::AtomicFile;

// Makes the object's folder where missing and creates the temporary file in it. A link at the
// object's name is PermissionDenied; failures are "failed to prepare storage directory" and
// "failed to create temporary file". The write's steps go through `fs`, named "local:write:...".
[[nodiscard]] Result<StagedWrite> stage_write(const posix::Fd& root, const KeyPath& path,
                                              base::fs::Fs& fs = base::fs::posix_fs());

// What a failed publish reports, per operation.
struct PublishErrors {
  std::string sync;      // the file, or its folder after the rename, could not be forced to disk
  std::string finalize;  // the rename failed
};

// How a create-only publish keeps an existing object.
enum class CreateOnly {
  // One atomic rename that refuses to replace; where the file system cannot do that, the
  // reservation below.
  kAtomicRename,
  // Reserves the name by creating it exclusively, then renames over the reservation. Readers can
  // see the empty reservation until the rename; it is removed again if the rename fails.
  kReservation,
};

// Forces the temporary file to disk, closes it and moves it onto `name`, replacing any object
// there, or, with `create_only`, failing with Conflict "object already exists" when one is there.
// On failure the temporary file is gone and, unless only the final fsync of the folder failed,
// the object at `name` is as it was.
[[nodiscard]] Result<void> publish(StagedWrite& staged, std::string_view name, bool create_only,
                                   const PublishErrors& errors,
                                   CreateOnly mode = CreateOnly::kAtomicRename);

}  // namespace tamblorix::provider_api::local_folder
