#pragma once

// Import: one local plaintext file becomes a new file node. The file is read in 4 MiB chunks,
// each sealed under a fresh content key and stored as its own object, then the sealed manifest
// is stored, and last the node, its first version, its chunks, its objects and a "file_imported"
// audit event are recorded in one catalogue transaction (shared by the small files of a batch).
// Until that commits no row names the new objects, and it commits only once they are all on
// disk (their folders forced to disk too: a file whose folder could not be is not recorded, and
// fails with the store's error); when any step fails the object files already written are
// removed again (best effort), so a failed import leaves neither rows nor files. A killed one
// leaves files no row names: it holds a store::WriteClaim while it runs, so that the sweep of
// such files at unlock (tidy.hpp) leaves its objects alone until it is done.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/store.hpp"

namespace tamblorix::core::import {

using contracts::error::Result;

inline constexpr std::size_t kChunkSize = 4'194'304;
// The stored size of a full chunk: nonce, ciphertext and tag.
inline constexpr std::size_t kSealedChunkSize = kChunkSize + 40;
inline constexpr std::uint64_t kMaxChunks = 4'194'304;
inline constexpr std::uint16_t kChunkEncVersion = 1;

struct ImportedFile {
  contracts::ids::NodeId node_id{};
  contracts::ids::VersionId version_id{};
  std::array<std::uint8_t, 32> content_hash{};  // plain BLAKE3 of the plaintext as read
  std::uint64_t size = 0;
  std::uint64_t chunk_count = 0;

  friend bool operator==(const ImportedFile&, const ImportedFile&) = default;
};

// Whether `source` may be imported: a regular file itself, not a symbolic link to one
// ("import:symlink") nor anything else ("import:not_a_regular_file"), both
// "unsupported_file_operation". Links among the folders of the path are followed. This is a
// first look only: import_file checks the file it actually opened again.
[[nodiscard]] Result<void> check_source(const std::filesystem::path& source);

// Runs inside the import's transaction, after its rows are written and before the commit, with
// the new node and its first version; like nodes::AfterChange it cannot fail the import and
// must undo what it wrote itself when it fails.
using AfterImport =
    std::function<void(db::Db&, const contracts::ids::NodeId&, const contracts::ids::VersionId&)>;

// One file of a batch: where it is read from and the new node's name.
struct ImportSource {
  std::filesystem::path path;
  std::string name;
};

// Imports every source under `parent`, as import_file would one by one, and returns one outcome
// per source in the same order. The files go through one pipeline: reading on a thread of its
// own, sealing and storing on a few more, with memory bounded whatever the sizes, while the
// caller's thread alone writes the catalogue. Finished files share catalogue transactions (a
// new one after 64 files or a quarter of a second), each committed only once all its files'
// objects and their folders are on disk, in source order; a transaction that fails is retried
// file by file, so one bad file fails alone. A file's rows and its audit event keep the order
// of a single import. `after` runs for each file inside the transaction that records it, on the
// caller's thread.
[[nodiscard]] std::vector<Result<ImportedFile>> import_files(
    db::Db& db, const lifecycle::DriveSession& session, const store::ObjectStore& store,
    const contracts::ids::NodeId& parent, std::span<const ImportSource> sources,
    const AfterImport& after = {});

// Imports `source` as a new file named `name` under `parent`. A file whose manifest would pass
// the manifest read limit (about 1.3 TiB) is refused with "unsupported_file_operation"
// "import:file_too_large" before anything is stored, or at the latest before the transaction.
// A file that changes while it is read is imported as read.
[[nodiscard]] Result<ImportedFile> import_file(db::Db& db, const lifecycle::DriveSession& session,
                                               const store::ObjectStore& store,
                                               const contracts::ids::NodeId& parent,
                                               const std::filesystem::path& source,
                                               std::string_view name,
                                               const AfterImport& after = {});

}  // namespace tamblorix::core::import
