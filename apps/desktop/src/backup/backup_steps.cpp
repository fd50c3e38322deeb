/*
 * Checks backup passphrases and runs the drive's backup, recovery package and restore by handing
 * each one to the backup library. The two writing steps take the session slot, refuse it unless it
 * holds an unlocked drive, and stamp their result with the clock. The restore takes no slot and
 * works from the archive path alone. None of the steps checks the passphrase length itself, so
 * that check has to come before them.
 */
#include "backup/backup_steps.hpp"

#include <utility>

#include "tamblorix/backup/create.hpp"
#include "tamblorix/backup/recovery.hpp"
#include "tamblorix/backup/restore.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::handlers::backup {
namespace {

namespace library = tamblorix::backup;
using error::CmdError;

// Any value other than kFull selects the metadata archive, so a mode added to the DTO lands there
// until it gets a case of its own.
library::format::BackupMode archive_mode(dto::BackupModeDto mode) {
  return mode == dto::BackupModeDto::kFull ? library::format::BackupMode::kComplete
                                           : library::format::BackupMode::kMetadata;
}

}  // namespace

CmdResult<void> check_backup_passphrase(std::string_view passphrase) {
  // Both limits are inclusive: 12 and 1024 bytes pass, 11 and 1025 do not. Six two-byte characters
  // already reach the minimum.
  if (passphrase.size() < kMinBackupPassphraseBytes) {
    return std::unexpected(CmdError::invalid("backup_passphrase:too_short"));
  }
  if (passphrase.size() > kMaxBackupPassphraseBytes) {
    return std::unexpected(CmdError::invalid("backup_passphrase:too_long"));
  }
  return {};
}

CmdResult<dto::BackupResultDto> create_backup_blocking(state::SessionSlot& slot,
                                                       const std::filesystem::path& destination,
                                                       base::SecretBytes passphrase,
                                                       const crypto::kdf::KdfParams& kdf,
                                                       dto::BackupModeDto mode,
                                                       const state::Clock& now) {
  // The slot is tested for being empty before it is dereferenced; an empty slot and a locked drive
  // get the same answer.
  if (!slot || !slot->unlocked()) return std::unexpected(CmdError::drive_locked());
  // The drive's whole tree, never a folder of it: the commands offer no folder backups.
  library::create::BackupOptions options{destination, std::move(passphrase), kdf, std::nullopt,
                                         archive_mode(mode)};
  auto written = TRY(library::create::create_backup(*slot->session, slot->catalogue, slot->store,
                                                    std::move(options)));
  return dto::BackupResultDto{destination.string(), written.bytes, now()};
}

CmdResult<dto::RecoveryResultDto> create_recovery_blocking(state::SessionSlot& slot,
                                                           const std::filesystem::path& destination,
                                                           base::SecretBytes passphrase,
                                                           const crypto::kdf::KdfParams& kdf,
                                                           const state::Clock& now) {
  if (!slot || !slot->unlocked()) return std::unexpected(CmdError::drive_locked());
  // The passphrase is moved into the library call, so nothing after this line may read it.
  auto written = TRY(library::recovery::create_recovery_package(
      *slot->session, slot->catalogue, destination, std::move(passphrase), kdf));
  // The clock is read only after TRY has let a success through, so a failed package never gets a
  // time.
  return dto::RecoveryResultDto{destination.string(), now()};
}

CmdResult<dto::RestoreResultDto> restore_backup_blocking(const std::filesystem::path& archive,
                                                         base::SecretBytes passphrase,
                                                         dto::BackupModeDto mode) {
  // `passphrase` wipes itself when this call ends, whatever the outcome.
  auto restored = TRY(library::restore::restore_to_new_folder(archive, passphrase));
  // Bound by reference so that the warnings can be moved out of `restored` below instead of
  // copied.
  auto& report = restored.report;
  return dto::RestoreResultDto{mode, report.nodes_restored, report.versions_restored,
                               report.objects_verified, std::move(report.warnings)};
}

}  // namespace tamblorix::app::handlers::backup
