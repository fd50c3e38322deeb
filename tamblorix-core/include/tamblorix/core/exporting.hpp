#pragma once

// Export: the current version of a file node written back out as plaintext at a path the user
// chose. Every chunk is checked (catalogue row against manifest, stored bytes against their
// hash, then the seal) before its plaintext is written, and the whole file against the
// version's content hash before it is put in place. The plaintext goes to a temporary file in
// the destination folder that is forced to disk and only then renamed to the destination, so a
// failure or a crash never leaves a partial file under the destination's name and never loses a
// file that was there before. (`export` is a keyword, hence the module's name.)

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/store.hpp"

namespace tamblorix::core::exporting {

using contracts::error::Result;

// Prefix of the temporary files an export writes beside its destination. One left behind by a
// crash holds plaintext: the next export into that folder and the next unlock remove it.
inline constexpr std::string_view kTempPrefix = ".tamblorix-export-";

struct ExportedFile {
  contracts::ids::NodeId node_id{};
  contracts::ids::VersionId version_id{};
  std::uint64_t bytes = 0;

  friend bool operator==(const ExportedFile&, const ExportedFile&) = default;
};

// Writes the node's current version to `destination` (an absolute path). Without `overwrite`
// an existing destination is left alone ("export:destination_exists"); with it, the existing
// file is replaced only once the new one is complete and on disk. Reads the local object store
// only. Appends "file_exported" and "plaintext_downloaded" and marks the chunk objects accessed.
[[nodiscard]] Result<ExportedFile> export_file(db::Db& db, const lifecycle::DriveSession& session,
                                               const store::ObjectStore& store,
                                               const contracts::ids::NodeId& node,
                                               std::string_view destination, bool overwrite);

// One file of a batch: the node whose current version is written, where, and whether a file
// already there may be replaced.
struct ExportTarget {
  contracts::ids::NodeId node{};
  std::string destination;
  bool overwrite = false;
};

// Exports every target as export_file would one by one, and returns one outcome per target in
// the same order; a target that fails fails alone and leaves nothing at its destination (or the
// file that was there). Several files are written, checked and forced to disk at once on a few
// threads that keep their buffers from file to file; each file's catalogue transaction runs on
// the caller's thread only once that file is complete and durable under its name, one at a
// time and in target order. Targets naming the same destination are exported one after the
// other, as in a loop. The destination folders are swept first of what earlier killed exports
// left. A file that has no name until it takes the destination's leaves nothing when killed;
// where one may be left under a temporary name (a file system without unnamed files, or an
// overwrite), its folder is first recorded in the catalogue, so that the next unlock sweeps it,
// and the record goes when the batch ends. A failure to record fails that target. The events
// are recorded once a file is whole and forced under its name, beside the flush of its folder:
// should that flush fail, the target fails with "export:sync" and its events stay recorded.
[[nodiscard]] std::vector<Result<ExportedFile>> export_files(
    db::Db& db, const lifecycle::DriveSession& session, const store::ObjectStore& store,
    std::span<const ExportTarget> targets);

}  // namespace tamblorix::core::exporting
