#pragma once

// Restoring a backup archive: the whole archive is authenticated and checked, its objects are
// written into an empty store (each checked against the hash its catalogue row records), and
// every catalogue row is inserted in one transaction whose foreign keys are checked at its end.
// restore_to_new_folder wraps it for the application: the drive is restored into a hidden
// staging folder beside the archive and renamed into place only once complete and on disk, so
// a crash or failure never leaves a half drive under the restored name.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/backup/frames.hpp"
#include "tamblorix/backup/payload.hpp"
#include "tamblorix/base/fs.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/store.hpp"

namespace tamblorix::backup::restore {

using format::Result;

struct RestoreOptions {
  bool merge = false;  // always cleared; a set flag is refused
};

struct RestoreReport {
  std::vector<std::string> warnings;
  std::uint64_t nodes_restored = 0;
  std::uint64_t versions_restored = 0;
  std::uint64_t objects_verified = 0;

  friend bool operator==(const RestoreReport&, const RestoreReport&) = default;
};

// An objects row of the payload, found by its object_identifier.
struct IndexedObject {
  contracts::ids::ObjectId id{};
  std::optional<base::Bytes> expected_hash{};
};
using ObjectIndex = std::map<std::string, IndexedObject, std::less<>>;

// Fills the empty catalogue and store from the archive. On failure the catalogue is unchanged
// and the objects this call wrote are removed again. The caller wipes the passphrase.
[[nodiscard]] Result<RestoreReport> restore_backup(core::db::Db& db,
                                                   const core::store::ObjectStore& store,
                                                   const std::filesystem::path& archive,
                                                   const base::SecretBytes& passphrase,
                                                   RestoreOptions options = {});

// The payload length, the compressed payload, inflated and parsed (not verified).
[[nodiscard]] Result<payload::Payload> read_payload(format::FrameReader& reader);

// Version, mode, drive id, creation time and object count of header and payload must agree.
[[nodiscard]] Result<void> check_header_matches_payload(const format::PublicHeader& header,
                                                        const payload::Payload& payload);

// The objects rows by object_identifier, which must be the text of the row's id as 32 lowercase
// hexadecimal digits ("backup:object_identifier"): records are found by it and objects are
// stored and marked present by the id, so the two must name the same object.
[[nodiscard]] Result<ObjectIndex> parse_object_ids(const payload::Payload& payload);

// Reads `count` records into the store, appending each object written to `written`; returns how
// many were checked against a stored hash.
[[nodiscard]] Result<std::uint64_t> restore_records(format::FrameReader& reader,
                                                    const core::store::ObjectStore& store,
                                                    std::uint64_t count, format::BackupMode mode,
                                                    const ObjectIndex& index,
                                                    std::vector<contracts::ids::ObjectId>& written);

// Inserts every table in one transaction with foreign keys checked before COMMIT. With
// `detach`, the restored catalogue is detached from the device that made the backup inside the
// same transaction: no devices row stays marked as this device and the stored identity is
// removed (internal "restore:detach_identity" when either statement fails). Its steps
// ("restore:load", "restore:committed") are named to `fs`.
[[nodiscard]] Result<void> load_tables(core::db::Db& db,
                                       const std::vector<payload::TableRows>& tables,
                                       bool detach = false,
                                       base::fs::Fs& fs = base::fs::posix_fs());

struct RestoredFolder {
  std::filesystem::path folder;  // "<stem>-restored" or "<stem>-restored-<n>" beside the archive
  RestoreReport report;
};

// The stem of the archive's file name that names its restore folder: up to the last ".", the
// whole name when it has no "." or only a leading one, "tamblorix" when there is none or it is
// not UTF-8.
[[nodiscard]] std::string restore_stem(const std::filesystem::path& archive);

// Restores the archive into a new folder beside it that holds its own "drives" folder, detached
// from this device's identity. The drive is built in a hidden staging folder of its own, made
// with an exclusive mkdir so no two restores share one, synced, and renamed without replacing
// onto the first free name; any failure removes the staging folder. The staging folder is
// claimed while it is built (base::leftovers), and those of killed restores in the archive's
// folder are removed when the next restore there starts. All 100 names taken: invalid_input
// "restore:target_unavailable". The drive is written through `fs`.
[[nodiscard]] Result<RestoredFolder> restore_to_new_folder(
    const std::filesystem::path& archive, const base::SecretBytes& passphrase,
    base::fs::Fs& fs = base::fs::posix_fs());

}  // namespace tamblorix::backup::restore
