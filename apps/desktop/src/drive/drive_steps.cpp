#include <sodium.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <system_error>

#include "tamblorix/app/handlers/drive.hpp"
#include "tamblorix/app/providers.hpp"
#include "tamblorix/base/leftovers.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/drive_records.hpp"
#include "tamblorix/core/drive_usage.hpp"
#include "tamblorix/core/lifecycle.hpp"
#include "tamblorix/core/tidy.hpp"
#include "tamblorix/crypto/strength.hpp"
#include "tamblorix/sync/identity.hpp"

namespace tamblorix::app::handlers::drive {
namespace {

using contracts::ids::DriveId;
using error::CmdError;

// Staging folders lie in the "drives" folder beside the drive folders. The drive listing takes
// only folders named by an id, so it never sees one.
constexpr std::string_view kStagingPrefix = ".creating-";

CmdError already_exists() { return CmdError::invalid("drive:already_exists"); }

CmdResult<void> check_no_drive(const state::SessionSlot& slot,
                               const std::filesystem::path& data_folder) {
  if (slot) return std::unexpected(already_exists());
  auto drives = TRY(core::paths::DrivePaths(data_folder).discover_drives());
  if (!drives.empty()) return std::unexpected(already_exists());
  return {};
}

CmdResult<void> probe(const CreateProbe& probe, CreateStep step) {
  return probe ? probe(step) : CmdResult<void>{};
}

std::filesystem::path drives_folder(const std::filesystem::path& data_folder) {
  return data_folder / "drives";
}

bool is_staging_name(std::string_view name) {
  return name.starts_with(kStagingPrefix) &&
         DriveId::parse_canonical(name.substr(kStagingPrefix.size())).has_value();
}

// Claims the staging folder as soon as it exists, so that no other process's sweep takes a
// creation still running for a leftover.
CmdResult<base::leftovers::Claim> claim_staging(const std::filesystem::path& data_folder,
                                                const std::filesystem::path& staging_root) {
  const auto folder = base::posix::open_folder(drives_folder(data_folder));
  if (!folder) return std::unexpected(CmdError::internal("drive:staging_claim"));
  auto claim = base::leftovers::Claim::take(*folder, staging_root.filename().string());
  if (!claim) return std::unexpected(CmdError::internal("drive:staging_claim"));
  return std::move(*claim);
}

// Removes a folder tree we made; failures are logged, never returned.
void remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) spdlog::warn("could not remove a partial drive folder error={}", ec.message());
}

// Removes the staging folder (and the placed drive folder, once placed) unless dismissed, so
// that an error or an exception on any path leaves no partial drive behind.
class CreationCleanup {
 public:
  explicit CreationCleanup(std::filesystem::path staging) : staging_(std::move(staging)) {}
  CreationCleanup(const CreationCleanup&) = delete;
  CreationCleanup& operator=(const CreationCleanup&) = delete;
  ~CreationCleanup() {
    if (done_) return;
    remove_tree(staging_);
    if (placed_) remove_tree(*placed_);
  }
  void placed(std::filesystem::path drive_dir) { placed_ = std::move(drive_dir); }
  void dismiss() { done_ = true; }

 private:
  std::filesystem::path staging_;
  std::optional<std::filesystem::path> placed_;
  bool done_ = false;
};

// The session and identity of a drive built in the staging folder, whose catalogue and store
// are closed before the folder moves.
struct BuiltDrive {
  core::lifecycle::DriveSession session;
  sync::identity::DeviceIdentity identity;
};

CmdResult<BuiltDrive> build_in_staging(const core::paths::DrivePaths& staging, const DriveId& id,
                                       CreateRequest& request, base::leftovers::Claim& claim) {
  TRY(probe(request.probe, CreateStep::kFolders));
  TRY(staging.ensure_drive_dirs(id));
  claim = TRY(claim_staging(request.data_folder, staging.data_root()));
  TRY(probe(request.probe, CreateStep::kCatalogue));
  auto catalogue = TRY(core::db::Db::open(staging.drive_db(id)));
  TRY(probe(request.probe, CreateStep::kKeys));
  // The creation consumes (and wipes) its passphrase; the unlock below needs it again.
  auto for_unlock = base::SecretBytes::copy_of(request.passphrase.span());
  std::optional<std::string_view> name;
  if (request.display_name) name = *request.display_name;
  TRY(core::lifecycle::create_drive_with_id(catalogue, id, std::move(request.passphrase), name,
                                            request.kdf));
  TRY(probe(request.probe, CreateStep::kObjectStore));
  auto store = TRY(core::store::ObjectStore::open(staging.objects_dir(id)));
  state::Drive drive{id, staging, std::move(catalogue), std::move(store), std::nullopt};
  TRY(probe(request.probe, CreateStep::kIdentity));
  auto opened = TRY(open_session(drive, std::move(for_unlock)));
  // A new drive without its identity could never journal or pair: the creation fails.
  if (opened) {
    return std::unexpected(CmdError::internal("device_identity:" + std::string(opened->code())));
  }
  if (!drive.identity) return std::unexpected(CmdError::internal("drive:identity"));
  return BuiltDrive{std::move(*drive.session), std::move(*drive.identity)};
}

// Moves the drive folder from the staging folder to its place, so that the listing sees a
// drive only once it is complete, and forces the move to disk.
CmdResult<void> place(const core::paths::DrivePaths& staging, const core::paths::DrivePaths& target,
                      const DriveId& id) {
  if (auto made = base::posix::make_dirs(drives_folder(target.data_root()), 0700); !made) {
    return std::unexpected(CmdError::internal("paths:create_dirs:io"));
  }
  // renameat2's no-replace flag is not in every libc; a folder that appeared meanwhile under
  // the new id (a random one) would make rename(2) fail anyway unless it is empty.
  if (std::rename(staging.drive_dir(id).c_str(), target.drive_dir(id).c_str()) != 0) {
    return std::unexpected(CmdError::internal("drive:place"));
  }
  auto folder = base::posix::open_folder(drives_folder(target.data_root()));
  if (!folder || ::fsync(folder->get()) != 0) {
    return std::unexpected(CmdError::internal("drive:place_sync"));
  }
  return {};
}

void relock(state::Drive& drive) {
  drive.identity.reset();
  if (!drive.session) return;
  core::lifecycle::DriveSession session = std::move(*drive.session);
  drive.session.reset();
  if (auto locked = core::lifecycle::DriveManager(drive.catalogue).lock(std::move(session));
      !locked) {
    spdlog::warn("recording the lock of a failed unlock failed code={}", locked.error().code());
  }
}

}  // namespace

CmdResult<std::optional<sync::error::SyncError>> open_session(state::Drive& drive,
                                                              base::SecretBytes passphrase) {
  auto session =
      TRY(core::lifecycle::DriveManager(drive.catalogue).unlock(drive.id, std::move(passphrase)));
  auto step = sync::identity::open_identity(drive.catalogue, session);
  // What killed exports and imports left behind goes before anything else uses the drive.
  (void)core::tidy::after_unlock(drive.catalogue, session, drive.store);
  drive.session.emplace(std::move(session));
  drive.identity = std::move(step.identity);
  if (step.problem) {
    spdlog::warn("device identity unavailable; journalling and sync are off code={}",
                 step.problem->code());
  }
  return std::move(step.problem);
}

CmdResult<state::ProviderMap> load_providers(state::Drive& drive, const ProviderContext& context) {
  if (!drive.session)
    return std::unexpected(CmdError::drive_locked());
  return providers::load_all(drive.catalogue, drive.session->keyring(), context.credentials,
                             context.localhost_http, context.executor);
}

std::int64_t drive_lock_timeout(state::Drive& drive) {
  auto row = core::db::get_drive(drive.catalogue, drive.id);
  if (!row || !*row) return state::kDefaultLockTimeoutSeconds;
  return (*row)->lock_timeout_seconds;
}

CmdResult<dto::PassphraseStrengthDto> passphrase_strength(std::string_view passphrase) {
  if (passphrase.size() > kMaxRatedPassphraseBytes) {
    return std::unexpected(CmdError::invalid("passphrase:too_long"));
  }
  auto rated = crypto::strength::estimate(passphrase);
  return dto::PassphraseStrengthDto{rated.score, std::move(rated.warning),
                                    std::move(rated.suggestions)};
}

dto::DriveStatusDto status_of(const state::AppState& app, state::Drive* drive) {
  dto::DriveStatusDto status;
  status.lock_timeout_seconds = app.lock_timeout();
  if (drive == nullptr) return status;
  status.exists = true;
  status.unlocked = drive->unlocked();
  status.drive_id = drive->id;
  auto row = core::db::get_drive(drive->catalogue, drive->id);
  if (row && *row) {
    status.lock_timeout_seconds = (*row)->lock_timeout_seconds;
    status.sync_enabled = (*row)->sync_enabled;
    status.cache_limit_bytes = (*row)->local_cache_limit_bytes;
  }
  if (auto usage = core::db::storage_usage(drive->catalogue, drive->id)) {
    status.storage_used_bytes = usage->stored_bytes;
    status.cache_used_bytes = usage->cached_bytes;
  }
  if (drive->session) {
    auto name = core::lifecycle::drive_display_name(drive->catalogue, *drive->session);
    if (name && *name) status.display_name = std::move(**name);
  }
  return status;
}

void remove_staging_folders(const std::filesystem::path& data_folder) {
  const auto folder = base::posix::open_folder(drives_folder(data_folder));
  if (!folder) return;  // no drives folder yet, or one we cannot read: nothing of ours to sweep
  const auto removed = base::leftovers::sweep(*folder, is_staging_name);
  if (removed > 0) spdlog::info("removed unfinished drive creations count={}", removed);
}

CmdResult<Created> create_drive_blocking(state::SessionSlot& slot, CreateRequest request) {
  TRY(check_no_drive(slot, request.data_folder));
  remove_staging_folders(request.data_folder);
  const DriveId id = DriveId::generate();
  const core::paths::DrivePaths target(request.data_folder);
  const auto staging_root =
      drives_folder(request.data_folder) / (std::string(kStagingPrefix) + id.to_string());
  const core::paths::DrivePaths staging(staging_root);
  // Declared before the cleanup, so that the folder is removed before it is released.
  base::leftovers::Claim claim;
  CreationCleanup cleanup(staging_root);

  auto built = TRY(build_in_staging(staging, id, request, claim));
  TRY(probe(request.probe, CreateStep::kPlace));
  TRY(place(staging, target, id));
  cleanup.placed(target.drive_dir(id));
  TRY(probe(request.probe, CreateStep::kPlaced));

  auto drive = TRY(state::Drive::open(request.data_folder, id));
  drive.session.emplace(std::move(built.session));
  drive.identity.emplace(std::move(built.identity));
  auto loaded = TRY(load_providers(drive, request.providers));
  Created created{id, drive_lock_timeout(drive), std::move(loaded)};
  slot = std::move(drive);
  cleanup.dismiss();
  remove_tree(staging_root);
  return created;
}

CmdResult<Unlocked> unlock_drive_blocking(state::SessionSlot& slot,
                                          const std::filesystem::path& data_folder,
                                          base::SecretBytes passphrase,
                                          const ProviderContext& providers) {
  if (!slot) {
    auto drives = TRY(core::paths::DrivePaths(data_folder).discover_drives());
    if (drives.empty()) return std::unexpected(CmdError::invalid("drive:not_found"));
    auto opened = TRY(state::Drive::open(data_folder, drives.front()));
    slot = std::move(opened);
  }
  state::Drive& drive = *slot;
  bool unlocked_here = false;
  if (drive.unlocked()) {
    // Already open: the passphrase must still be the drive's, or any text would pass (and
    // renew the activity clock). The check's own session is dropped; the open one stays.
    TRY(core::lifecycle::DriveManager(drive.catalogue).unlock(drive.id, std::move(passphrase)));
  } else {
    TRY(open_session(drive, std::move(passphrase)));
    if (!drive.unlocked())
      return std::unexpected(CmdError::drive_locked());
    unlocked_here = true;
  }
  auto loaded = load_providers(drive, providers);
  // On failure the interface will believe the drive locked: it must be.
  if (!loaded && unlocked_here) relock(drive);
  auto providers_loaded = TRY(std::move(loaded));
  return Unlocked{std::move(providers_loaded), drive_lock_timeout(drive)};
}

CmdResult<void> change_passphrase_blocking(state::SessionSlot& slot, base::SecretBytes current,
                                           base::SecretBytes replacement,
                                           const crypto::kdf::KdfParams& kdf) {
  if (!slot || !slot->unlocked()) {
    return std::unexpected(CmdError::drive_locked());
  }
  TRY(core::lifecycle::DriveManager(slot->catalogue)
          .change_passphrase(slot->id, std::move(current), std::move(replacement), kdf));
  return {};
}

base::SecretBytes secret_of(std::string_view text) {
  return base::SecretBytes::copy_of(
      base::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

base::SecretBytes secret_of(const base::SecretBytes& passphrase) {
  return base::SecretBytes::copy_of(passphrase.span());
}

}  // namespace tamblorix::app::handlers::drive
