/*
 * Runs the commands that create a backup, restore one and create a recovery file. Each handler
 * checks the passphrase and path first, then hands the heavy work to the blocking pool and answers
 * its result as JSON. The two create commands share one helper that holds the session while the
 * drive is away on the blocking thread; the restore goes to the pool directly. The table rows at
 * the end tie each handler to its argument names and session rule.
 */
#include "backup/backup_commands.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "tamblorix/app/credentials.hpp"
#include "tamblorix/app/handlers.hpp"
#include "backup/backup_steps.hpp"
#include "tamblorix/app/handlers/drive.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::commands {
namespace {

using boost::asio::awaitable;
using dispatch::ArgType;
using dispatch::Call;
using dispatch::Json;
using dispatch::SessionRule;
using error::CmdError;
using error::CmdResult;
namespace backup = handlers::backup;
using handlers::drive::secret_of;

// The passphrase check, then the destination path check with `code`.
CmdResult<std::filesystem::path> checked_request(const base::SecretBytes& passphrase,
                                                 const std::string& destination,
                                                 std::string_view code) {
  // A refused passphrase returns here, so its error wins when the path is wrong too.
  TRY(backup::check_backup_passphrase(credentials::text_of(passphrase)));
  return handlers::require_absolute(destination, code);
}

// Runs `step` on a blocking thread with the drive moved out of the session, held under the plain
// lock; records activity after a success and answers the step's result object.
template <class Step>
awaitable<CmdResult<Json>> under_session(Call& call, Step step) {
  using Answer = std::invoke_result_t<Step&, state::SessionSlot&>;
  // Declared outside the block so that the answer outlives the guard: the lock is given up before
  // the result is examined and converted.
  std::optional<Answer> answer;
  {
    auto taken = co_await call.session();
    auto guard = CO_TRY(std::move(taken));
    // The slot is empty while the step runs; the held guard keeps other commands from taking that
    // for "no drive open".
    answer = co_await state::run_blocking(guard, std::move(step));
  }
  auto result = CO_TRY(std::move(*answer));
  call.app().record_activity();
  co_return dto::to_json(result);
}

// The clock keeps a reference to the application state, which must outlive it.
state::Clock clock_of(state::AppState& app) {
  return [&app] { return app.now(); };
}

awaitable<CmdResult<Json>> backup_create(Call& call) {
  const auto& passphrase = call.args().get<base::SecretBytes>("backupPassphrase");
  const auto mode = call.args().get<dto::BackupModeDto>("mode");
  auto destination = CO_TRY(checked_request(passphrase, call.args().get<std::string>("destPath"),
                                            "backup:destination_not_absolute"));
  state::AppState& app = call.app();
  // The step captures this coroutine's locals by reference. Awaiting here keeps the frame, and
  // with it destination and passphrase, alive until the blocking thread is done.
  co_return co_await under_session(call, [&](state::SessionSlot& slot) {
    return backup::create_backup_blocking(slot, destination, secret_of(passphrase), app.kdf(), mode,
                                          clock_of(app));
  });
}

awaitable<CmdResult<Json>> recovery_create(Call& call) {
  const auto& passphrase = call.args().get<base::SecretBytes>("recoveryPassphrase");
  auto destination = CO_TRY(checked_request(passphrase, call.args().get<std::string>("destPath"),
                                            "recovery:destination_not_absolute"));
  state::AppState& app = call.app();
  co_return co_await under_session(call, [&](state::SessionSlot& slot) {
    return backup::create_recovery_blocking(slot, destination, secret_of(passphrase), app.kdf(),
                                            clock_of(app));
  });
}

// Never takes the session: the restore reads the archive and writes a new folder beside it, so
// the open drive neither waits for it nor is touched by it.
awaitable<CmdResult<Json>> backup_restore(Call& call) {
  const auto& passphrase = call.args().get<base::SecretBytes>("passphrase");
  const auto mode = call.args().get<dto::BackupModeDto>("mode");
  auto archive = CO_TRY(checked_request(passphrase, call.args().get<std::string>("archivePath"),
                                        "restore:archive_not_absolute"));
  std::error_code ec;
  // With the error code overload a path that cannot be examined does not throw: it answers false,
  // like a missing file or a folder, and all three become archive_not_found.
  if (!std::filesystem::is_regular_file(archive, ec)) {
    co_return std::unexpected(CmdError::invalid("restore:archive_not_found"));
  }
  std::optional<CmdResult<dto::RestoreResultDto>> restored;
  try {
    restored = co_await base::runtime::run_blocking(
        [&] { return backup::restore_backup_blocking(archive, secret_of(passphrase), mode); });
  } catch (...) {
    // This call bypasses state::run_blocking, so a throwing step is turned into the same
    // "runtime:join" error here.
    restored.emplace(std::unexpected(state::runtime_join(std::current_exception())));
  }
  auto result = CO_TRY(std::move(*restored));
  call.app().record_activity();
  co_return dto::to_json(result);
}

}  // namespace

// The argument names and types must agree with what the handlers read: a kSecret argument is
// fetched as SecretBytes, and the passphrase has a different name in each command.
void append_backup_commands(std::vector<dispatch::CommandSpec>& rows) {
  rows.push_back({"backup_create",
                  {{"destPath", ArgType::kText},
                   {"mode", ArgType::kBackupMode},
                   {"backupPassphrase", ArgType::kSecret}},
                  SessionRule::kPlain,
                  backup_create});
  // kNone fits a handler that never asks for the session, while the two create handlers take it
  // through call.session().
  rows.push_back({"backup_restore",
                  {{"archivePath", ArgType::kText},
                   {"passphrase", ArgType::kSecret},
                   {"mode", ArgType::kBackupMode}},
                  SessionRule::kNone,
                  backup_restore});
  rows.push_back({"recovery_create",
                  {{"destPath", ArgType::kText}, {"recoveryPassphrase", ArgType::kSecret}},
                  SessionRule::kPlain,
                  recovery_create});
}

}  // namespace tamblorix::app::commands
