#pragma once

// The one application state (AppState), the open drive (Drive) behind the session lock, and the
// blocking-step pattern of the heavy commands (run_blocking).
//
// Lock order: the session lock (asynchronous, fair) first, then the providers lock or one of the
// two pairing locks (plain mutexes held only for one operation on their value and never across
// a wait). The three clocks are atomics
// read and written with relaxed ordering: hints, not synchronisation.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/drain_control.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/events.hpp"
#include "tamblorix/app/fair_mutex.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/base/posix.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/error.hpp"
#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/core/paths.hpp"
#include "tamblorix/core/store.hpp"
#include "tamblorix/core/transfer_control.hpp"
#include "tamblorix/crypto/kdf.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"
#include "tamblorix/sync/identity.hpp"

namespace tamblorix::app::state {

using contracts::ids::DriveId;
using error::CmdError;
using error::CmdResult;

// Unix seconds; injectable so that tests can move time.
using Clock = std::function<std::int64_t()>;

// Default idle time before the unlocked drive locks itself.
inline constexpr std::int64_t kDefaultLockTimeoutSeconds = 900;

// One opened drive: catalogue, object store and paths, and, while unlocked, its key session.
// Move-only; used by one thread at a time (it moves to a blocking thread whole and back).
struct Drive {
  DriveId id{};
  core::paths::DrivePaths paths;
  core::db::Db catalogue;
  core::store::ObjectStore store;
  std::optional<core::lifecycle::DriveSession> session{};
  // This device's identity in the drive, loaded with the session and dropped (wiped) with it.
  // An unlocked drive may have none when its stored identity is damaged: it then neither
  // journals nor syncs.
  std::optional<sync::identity::DeviceIdentity> identity{};

  // The drive of `id` under the data folder, open and locked. No catalogue file (or a path that
  // cannot be examined) is invalid_input "drive:not_found"; the catalogue's and the store's own
  // failures are returned unchanged.
  [[nodiscard]] static contracts::error::Result<Drive> open(
      const std::filesystem::path& data_folder, const DriveId& id);

  [[nodiscard]] bool unlocked() const { return session.has_value(); }
};

// What the session lock guards: the open drive, or none.
using SessionSlot = std::optional<Drive>;

// Exclusive access to the session slot until destroyed (or released). Holders may keep it
// across co_await.
class SessionGuard {
 public:
  SessionGuard(fair_mutex::FairMutex::Guard lock, SessionSlot& slot)
      : lock_(std::move(lock)), slot_(&slot) {}

  [[nodiscard]] SessionSlot& slot() const { return *slot_; }
  [[nodiscard]] Drive* drive() const { return *slot_ ? &**slot_ : nullptr; }
  // Lets other commands in; the guard may not be used afterwards.
  void release() { lock_.release(); }

 private:
  fair_mutex::FairMutex::Guard lock_;
  SessionSlot* slot_;
};

using ProviderMap = std::map<std::string, provider_api::ProviderHandle>;

class AppState {
 public:
  // The state with its initial values: empty slot and providers, a new transfer control
  // registry, last activity = now, lock timeout 900, last sync time 0. Without a credential
  // store the keychain is used. Reads TAMBLORIX_DEV_ALLOW_LOCALHOST_HTTP once.
  [[nodiscard]] static std::unique_ptr<AppState> with_kdf(
      std::filesystem::path data_folder, events::EventSink events, crypto::kdf::KdfParams kdf,
      std::optional<credentials::CredentialStore> credentials = std::nullopt,
      Clock clock = nullptr);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  [[nodiscard]] const events::EventSink& events() const { return events_; }
  [[nodiscard]] std::filesystem::path paths() const { return data_folder_; }
  [[nodiscard]] const core::transfers::ControlRegistry& transfer_controls() const {
    return transfer_controls_;
  }
  [[nodiscard]] const credentials::CredentialStore& credentials() const { return credentials_; }
  [[nodiscard]] const crypto::kdf::KdfParams& kdf() const { return kdf_; }
  [[nodiscard]] bool localhost_http() const { return localhost_http_; }

  // The plain session lock: no auto-lock check, no activity.
  [[nodiscard]] boost::asio::awaitable<SessionGuard> lock_session();

  // Runs `f` with the loaded providers under their lock. REQUIRES: `f` does not wait.
  template <class F>
  decltype(auto) with_providers(F&& f) {
    std::lock_guard lock(providers_mutex_);
    return std::forward<F>(f)(providers_);
  }

  // The admitting device's pending offer (at most one) and the joining device's pending join,
  // each under a lock of its own. Replacing or dropping a challenge wipes its ephemeral secret.
  // REQUIRES: `f` does not wait.
  template <class F>
  decltype(auto) with_pairing_challenge(F&& f) {
    std::lock_guard lock(challenge_mutex_);
    return std::forward<F>(f)(challenge_);
  }
  template <class F>
  decltype(auto) with_pending_join(F&& f) {
    std::lock_guard lock(join_mutex_);
    return std::forward<F>(f)(pending_join_);
  }

  // Whether the open drive's transfer drain runs, and what is asked of it (sync_glue).
  [[nodiscard]] drain_control::DrainControl& drain_control() { return drain_control_; }

  [[nodiscard]] std::int64_t now() const { return clock_(); }
  [[nodiscard]] std::int64_t last_activity() const { return last_activity_.load(kRelaxed); }
  void record_activity() { last_activity_.store(now(), kRelaxed); }
  [[nodiscard]] std::int64_t lock_timeout() const { return lock_timeout_.load(kRelaxed); }
  void set_lock_timeout(std::int64_t seconds) { lock_timeout_.store(seconds, kRelaxed); }
  [[nodiscard]] std::int64_t last_sync() const { return last_sync_.load(kRelaxed); }
  void set_last_sync(std::int64_t time) { last_sync_.store(time, kRelaxed); }

  // Locks the unlocked drive once it has been idle for at least the lock timeout (a timeout
  // below 1 never locks); answers whether it locked. REQUIRES: the caller holds the session.
  [[nodiscard]] CmdResult<bool> enforce_auto_lock(Drive& drive);

  // Stops the transfer drain, wipes the drive's keys and records the lock in its catalogue,
  // empties the loaded providers and sends "lock://state" with unlocked = false. A drive already locked, or none (null), only
  // gets the last two. When recording the lock fails the keys are gone all the same, so the
  // providers are emptied and the event sent before the error is returned. REQUIRES: the caller
  // holds the session.
  [[nodiscard]] CmdResult<void> lock_drive(Drive* drive);

 private:
  static constexpr auto kRelaxed = std::memory_order_relaxed;

  AppState(std::filesystem::path data_folder, events::EventSink events, crypto::kdf::KdfParams kdf,
           credentials::CredentialStore credentials, Clock clock);

  events::EventSink events_;
  std::filesystem::path data_folder_;
  core::transfers::ControlRegistry transfer_controls_;
  fair_mutex::FairMutex session_mutex_;
  SessionSlot slot_;
  std::mutex providers_mutex_;
  ProviderMap providers_;
  drain_control::DrainControl drain_control_;
  credentials::CredentialStore credentials_;
  std::mutex challenge_mutex_;
  std::optional<pairing::PairingChallenge> challenge_;
  std::mutex join_mutex_;
  std::optional<pairing::PendingJoin> pending_join_;
  Clock clock_;
  std::atomic<std::int64_t> last_activity_;
  std::atomic<std::int64_t> lock_timeout_{kDefaultLockTimeoutSeconds};
  std::atomic<std::int64_t> last_sync_{0};
  crypto::kdf::KdfParams kdf_;
  bool localhost_http_;
};

// The localhost-HTTP switch from the variable's value: on only for exactly "1".
[[nodiscard]] bool localhost_http_switch(const char* value);

// Creates the application data folder and its missing parents, each with mode 0700, so that no
// other user can list the drives; an existing folder is used unchanged.
[[nodiscard]] base::posix::SysResult<void> create_data_folder(const std::filesystem::path& folder);

// Logs what a blocking step threw and makes the "runtime:join" error.
[[nodiscard]] CmdError runtime_join(std::exception_ptr thrown);

// Runs `step` on the runtime's blocking pool with the slot's content moved out of the session,
// while the guard stays held, and puts the content back afterwards. The step works on the
// content in place (it may open, replace or empty it). If the step throws, the content as the
// step left it still goes back to the slot and the answer is internal "runtime:join".
// `step` is called as step(SessionSlot&) and returns CmdResult<T>.
template <class F>
auto run_blocking(SessionGuard& guard, F step)
    -> boost::asio::awaitable<std::invoke_result_t<F&, SessionSlot&>> {
  using Answer = std::invoke_result_t<F&, SessionSlot&>;
  SessionSlot content = std::exchange(guard.slot(), std::nullopt);
  std::optional<Answer> answer;
  std::exception_ptr thrown;
  try {
    answer.emplace(
        co_await base::runtime::run_blocking([&content, &step] { return step(content); }));
  } catch (...) {
    thrown = std::current_exception();
  }
  guard.slot() = std::move(content);
  if (thrown) co_return std::unexpected(runtime_join(thrown));
  co_return std::move(*answer);
}

}  // namespace tamblorix::app::state
