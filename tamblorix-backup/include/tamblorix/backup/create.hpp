#pragma once

// Writing a backup archive of one unlocked drive: its catalogue rows as the payload and, for
// the modes complete and folder, the encrypted objects its local store holds, sealed under a key
// derived from a backup passphrase. The archive is written under a temporary name in the
// destination's folder, forced to disk, renamed into place and the folder forced to disk too, so
// a reported archive survives a power loss; the creation is then recorded in the audit log.
// The temporary file is claimed while it is written (base::leftovers); temporary files of
// killed backups in the destination's folder are removed when the next backup goes there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/backup/format.hpp"
#include "tamblorix/base/atomic_file.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/store.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::backup::create {

using format::BackupMode;
using format::Result;

struct BackupOptions {
  std::filesystem::path destination;
  base::SecretBytes passphrase;
  crypto::kdf::KdfParams kdf{};
  std::optional<contracts::ids::NodeId> folder{};
  BackupMode mode = BackupMode::kComplete;
};

struct BackupOutcome {
  std::uint64_t bytes = 0;    // the archive file's size
  std::uint64_t objects = 0;  // object records written
  std::uint64_t tables = 0;   // always 12

  friend bool operator==(const BackupOutcome&, const BackupOutcome&) = default;
};

inline constexpr std::uint32_t kMinPassphraseBytes = 12;
inline constexpr std::uint64_t kMaxObjectBytes = 67'108'864;
inline constexpr std::size_t kObjectReadBytes = 262'144;

// Writes the archive; the passphrase is wiped when it returns, whatever the outcome. Nothing is
// written to the catalogue before the archive is in place, and a failure before that leaves no
// file behind. A failure of the audit record afterwards is returned with the archive in place.
[[nodiscard]] Result<BackupOutcome> create_backup(const core::lifecycle::DriveSession& session,
                                                  core::db::Db& db,
                                                  const core::store::ObjectStore& store,
                                                  BackupOptions options);

// Where the archive is written: the destination's folder, open, and the two names in it.
struct Destination {
  base::posix::Fd folder;
  std::string temp_name;   // ".txbak-<32 hex digits>.tmp"
  std::string final_name;  // the destination's file name
};

// The destination's folder ("." when the path has none) must be a folder, following links:
// otherwise invalid_input "backup:destination_directory_missing".
[[nodiscard]] Result<Destination> check_destination(const std::filesystem::path& destination);

// Writes the whole archive into `file` (8 KiB buffered) and forces it to disk; returns its size.
// The key is wiped when it returns.
[[nodiscard]] Result<std::uint64_t> write_archive(
    base::atomic_file::AtomicFile& file, const format::PublicHeader& header, base::SecretBytes key,
    const base::Bytes& compressed_payload, const std::vector<contracts::ids::ObjectId>& ids,
    const core::store::ObjectStore& store, core::db::Db& db);

// Appends "backup_created" with `details` in a transaction of its own.
[[nodiscard]] Result<void> record_backup_audit(core::db::Db& db,
                                               const contracts::ids::DriveId& drive_id,
                                               const core::lifecycle::DriveSession& session,
                                               const nlohmann::ordered_json& details);

}  // namespace tamblorix::backup::create
