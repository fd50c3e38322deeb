#pragma once

// Backups, recovery packages and restores of the drive: the passphrase check the three commands
// share and the three steps that run on a blocking thread. The archive and package formats, and
// the restore into a fresh folder beside the archive, belong to the backup library; a restore
// reads the archive only and never touches the open drive or the application data folder.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::app::handlers::backup {

using error::CmdResult;

inline constexpr std::size_t kMinBackupPassphraseBytes = 12;
inline constexpr std::size_t kMaxBackupPassphraseBytes = 1024;

// 12 to 1,024 bytes (bytes, not characters): "backup_passphrase:too_short" / "too_long". Used for
// backup, restore and recovery passphrases alike.
[[nodiscard]] CmdResult<void> check_backup_passphrase(std::string_view passphrase);

// Writes an archive of the unlocked drive in the slot to `destination` ("drive_locked" without
// one); the passphrase is wiped either way. createdAt is `now` once the archive is in place.
[[nodiscard]] CmdResult<dto::BackupResultDto> create_backup_blocking(
    state::SessionSlot& slot, const std::filesystem::path& destination,
    base::SecretBytes passphrase, const crypto::kdf::KdfParams& kdf, dto::BackupModeDto mode,
    const state::Clock& now);

// Writes the recovery package of the unlocked drive in the slot to `destination` ("drive_locked"
// without one); the passphrase is wiped either way.
[[nodiscard]] CmdResult<dto::RecoveryResultDto> create_recovery_blocking(
    state::SessionSlot& slot, const std::filesystem::path& destination,
    base::SecretBytes passphrase, const crypto::kdf::KdfParams& kdf, const state::Clock& now);

// Restores the archive into a new folder beside it, "<stem>-restored" or "<stem>-restored-<n>"
// (n from 1 to 99), detached from this device's identity. The drive is built in a hidden staging
// folder and renamed onto that name only once complete, so a failed restore leaves no folder
// behind. `mode` is echoed in the result. The passphrase is wiped either way.
[[nodiscard]] CmdResult<dto::RestoreResultDto> restore_backup_blocking(
    const std::filesystem::path& archive, base::SecretBytes passphrase, dto::BackupModeDto mode);

}  // namespace tamblorix::app::handlers::backup
