#pragma once

// The drive's life on this device: creating it, unlocking it (with this device's identity in
// it), changing its passphrase, the two reads that follow every unlock, the drive status object
// and the strength rating of a proposed passphrase. The three heavy steps run on a blocking
// thread with the session slot moved out of the session (state::run_blocking).

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/secret.hpp"
#include "tamblorix/crypto/kdf.hpp"
#include "tamblorix/sync/error.hpp"

namespace tamblorix::app::handlers::drive {

using error::CmdResult;

// Unlocks the drive with the passphrase (a wrong one fails here and leaves it locked), then
// opens this device's identity: a drive without one, new or restored, gets a new identity, a
// stored one is loaded. A damaged identity does not keep the drive locked: it is unlocked
// without an identity (no journalling, no sync), nothing stored is changed, and the identity's
// error is returned for the report. The session and identity stay in the drive until it locks.
// REQUIRES: the drive is locked.
[[nodiscard]] CmdResult<std::optional<tamblorix::sync::error::SyncError>> open_session(
    state::Drive& drive, base::SecretBytes passphrase);

// Where the providers of a drive run their network work, and what they need to be built.
struct ProviderContext {
  credentials::CredentialStore credentials;
  bool localhost_http = false;
  boost::asio::any_io_executor executor;
};

// Every provider of the unlocked drive that can be built; "drive_locked" without a key session.
[[nodiscard]] CmdResult<state::ProviderMap> load_providers(state::Drive& drive,
                                                           const ProviderContext& context);

// The drive's auto-lock timeout in seconds; 900 when its row cannot be read.
[[nodiscard]] std::int64_t drive_lock_timeout(state::Drive& drive);

inline constexpr std::size_t kMaxRatedPassphraseBytes = 256;

// The rating of a proposed passphrase (the empty one too); over 256 bytes is invalid_input
// "passphrase:too_long" without rating it. The passphrase's bytes are wiped either way.
[[nodiscard]] CmdResult<dto::PassphraseStrengthDto> passphrase_strength(
    std::string_view passphrase);

// What the interface shows of the drive. Never fails: what cannot be read takes its default.
// REQUIRES: the caller holds the session (the drive is the slot's).
[[nodiscard]] dto::DriveStatusDto status_of(const state::AppState& app, state::Drive* drive);

// The steps of a drive creation, in order, for tests that make one of them fail (by returning
// an error or throwing, or by ending the process).
enum class CreateStep : std::uint8_t {
  kFolders,
  kCatalogue,
  kKeys,
  kObjectStore,
  kIdentity,
  kPlace,
  kPlaced,  // the drive in its place, its emptied staging folder not yet removed
};
using CreateProbe = std::function<CmdResult<void>(CreateStep)>;

struct CreateRequest {
  std::filesystem::path data_folder;
  base::SecretBytes passphrase;
  std::optional<std::string> display_name;
  crypto::kdf::KdfParams kdf;
  ProviderContext providers;
  CreateProbe probe{};  // none outside tests
};

struct Created {
  contracts::ids::DriveId id{};
  std::int64_t lock_timeout = 0;
  state::ProviderMap providers;
};

// Creates a new drive and leaves it in the slot, open and unlocked. Refuses with invalid_input
// "drive:already_exists" while the slot holds a drive or the data folder holds one.
//
// The drive is built in a staging folder beside the drive folders, whose name the drive listing
// never takes for a drive, and moved into place by one rename once its catalogue, keys, object
// store and device identity are complete. A failure (or an exception) removes the staging folder,
// so that a failed creation leaves nothing that would block the next create or unlock. The
// staging folder is claimed while it is in use (base::leftovers); those of processes that died
// are removed by the next creation and at start-up (remove_staging_folders).
[[nodiscard]] CmdResult<Created> create_drive_blocking(state::SessionSlot& slot,
                                                       CreateRequest request);

// Removes what killed creations left in the data folder: staging folders older than this
// process that no running creation claims. Never fails: what cannot be removed stays for next
// time.
void remove_staging_folders(const std::filesystem::path& data_folder);

struct Unlocked {
  state::ProviderMap providers;
  std::int64_t lock_timeout = 0;
};

// Opens the first drive on disk into an empty slot (it stays there, locked, when the unlock then
// fails), unlocks it and loads its providers. A drive that is already unlocked is not unlocked
// again, but the passphrase is still checked against it: a wrong one is the core's
// invalid_passphrase and recorded as a failed unlock. When loading the providers fails after
// this step unlocked the drive, the drive is locked again before the error is returned.
[[nodiscard]] CmdResult<Unlocked> unlock_drive_blocking(state::SessionSlot& slot,
                                                        const std::filesystem::path& data_folder,
                                                        base::SecretBytes passphrase,
                                                        const ProviderContext& providers);

// A new passphrase envelope for the unlocked drive in the slot ("drive_locked" otherwise); a
// wrong current passphrase is the core's invalid_passphrase and changes nothing.
[[nodiscard]] CmdResult<void> change_passphrase_blocking(state::SessionSlot& slot,
                                                         base::SecretBytes current,
                                                         base::SecretBytes replacement,
                                                         const crypto::kdf::KdfParams& kdf);

// A wiping copy of a passphrase text.
[[nodiscard]] base::SecretBytes secret_of(std::string_view text);
[[nodiscard]] base::SecretBytes secret_of(const base::SecretBytes& passphrase);

}  // namespace tamblorix::app::handlers::drive
