/*
 * Opens a drive's files and looks after the state that commands share: the session slot behind its
 * mutex, the time of last activity, the provider handles and the lock event. A drive is opened
 * locked; commands reach it through the guard from lock_session. enforce_auto_lock compares idle
 * time with the timeout and hands over to lock_drive, which drops keys and providers together.
 */
#include "tamblorix/app/state.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <cstring>

#include "tamblorix/base/posix.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/core/lifecycle.hpp"

namespace tamblorix::app::state {
namespace {

constexpr std::string_view kLocalhostVariable = "TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP";

// Any failure to read the entry's metadata counts as absent, also a path holding a NUL byte.
bool entry_exists(const std::filesystem::path& path) { return base::posix::stat(path).has_value(); }

}  // namespace

// The catalogue must exist before anything is created, so an unknown id leaves no new folders
// behind.
contracts::error::Result<Drive> Drive::open(const std::filesystem::path& data_folder,
                                            const DriveId& id) {
  core::paths::DrivePaths paths(data_folder);
  const auto catalogue_path = paths.drive_db(id);
  if (!entry_exists(catalogue_path)) {
    return std::unexpected(contracts::error::DriveError::invalid_input("drive:not_found"));
  }
  TRY(paths.ensure_drive_dirs(id));
  auto catalogue = TRY(core::db::Db::open(catalogue_path));
  auto store = TRY(core::store::ObjectStore::open(paths.objects_dir(id)));
  return Drive{id, std::move(paths), std::move(catalogue), std::move(store), std::nullopt};
}

std::unique_ptr<AppState> AppState::with_kdf(
    std::filesystem::path data_folder, events::EventSink events, crypto::kdf::KdfParams kdf,
    std::optional<credentials::CredentialStore> credentials, Clock clock) {
  // Has to happen before construction, since the constructor already calls the clock.
  if (!clock) clock = core::now_unix;
  auto store = credentials ? std::move(*credentials) : credentials::CredentialStore::keychain();
  return std::unique_ptr<AppState>(new AppState(std::move(data_folder), std::move(events), kdf,
                                                std::move(store), std::move(clock)));
}

// Idle time starts counting at construction. Members are initialized in the order the class
// declares them, so clock_ must be declared before last_activity_.
AppState::AppState(std::filesystem::path data_folder, events::EventSink events,
                   crypto::kdf::KdfParams kdf, credentials::CredentialStore credentials,
                   Clock clock)
    : events_(std::move(events)),
      data_folder_(std::move(data_folder)),
      credentials_(std::move(credentials)),
      clock_(std::move(clock)),
      last_activity_(clock_()),
      kdf_(kdf),
      localhost_http_(localhost_http_switch(std::getenv(kLocalhostVariable.data()))) {
  if (localhost_http_) {
    spdlog::warn("{}=1: plaintext HTTP to localhost is permitted for provider adapters",
                 kLocalhostVariable);
  }
}

// The guard takes the mutex lock with it, so the session stays held while the guard lives. This
// neither checks the idle timeout nor counts as activity.
boost::asio::awaitable<SessionGuard> AppState::lock_session() {
  auto lock = co_await session_mutex_.lock();
  co_return SessionGuard(std::move(lock), slot_);
}

// Returns true only when this call locked the drive. With a timeout of 300 and last activity at
// 1000, time 1299 leaves it open and 1300 locks it. A timeout below 1 turns auto-lock off.
CmdResult<bool> AppState::enforce_auto_lock(Drive& drive) {
  const std::int64_t timeout = lock_timeout();
  if (timeout < 1 || !drive.unlocked()) return false;
  if (now() - last_activity() < timeout) return false;
  TRY(lock_drive(&drive));
  spdlog::info("drive auto-locked after idle timeout");
  return true;
}

CmdResult<void> AppState::lock_drive(Drive* drive) {
  // Uploads in flight end where they are: their providers go with the keys.
  drain_control_.stop();
  // Kept until the end, so a failure to record the lock still lets the providers be cleared and
  // the event be sent.
  contracts::error::Result<void> recorded;
  if (drive != nullptr && drive->session) {
    core::lifecycle::DriveSession session = std::move(*drive->session);
    // Moving the session out leaves the optional engaged; the reset is what makes the drive read
    // as locked.
    drive->session.reset();
    drive->identity.reset();
    recorded = core::lifecycle::DriveManager(drive->catalogue).lock(std::move(session));
  }
  with_providers([](ProviderMap& providers) { providers.clear(); });
  events_.lock_state(false);
  TRY(std::move(recorded));
  return {};
}

// Only the exact text "1" switches it on; "true" and "01" do not. The null test comes first
// because strcmp needs a string.
bool localhost_http_switch(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

base::posix::SysResult<void> create_data_folder(const std::filesystem::path& folder) {
  return base::posix::make_dirs(folder, 0700);
}

// Needs a non-null exception. The detail goes to the log, and the caller gets just the fixed code.
CmdError runtime_join(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    spdlog::error("blocking step did not complete error={}", e.what());
  } catch (...) {
    spdlog::error("blocking step did not complete error=unknown exception");
  }
  return CmdError::internal("runtime:join");
}

}  // namespace tamblorix::app::state
