/*
 * Turns a command name and its JSON arguments into one run of a handler and one answer. `invoke`
 * finds the row and spawns `run_command`, which has `extract` decode the arguments by the row's
 * declared types, then gives the handler a `Call` holding them and the row's session rule. Unknown
 * names and bad arguments end as plain-text refusals; failures of the handler end as JSON errors.
 * The task and its completion handler share one `Once`, through which everything after the name
 * lookup is answered.
 */
#include "tamblorix/app/dispatch.hpp"

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <limits>
#include <stdexcept>

#include "tamblorix/app/handlers.hpp"
#include "tamblorix/app/json_text.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::dispatch {
namespace {

using error::CmdError;

// A number given as the passphrase of drive_unlock reads: invalid args `passphrase` for command
// `drive_unlock`: invalid type: number, expected a string.
std::string refusal(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string invalid_type(const ipc::Json& value, std::string_view expected) {
  std::string text = "invalid type: ";
  text.append(value.is_null() ? "null" : value.type_name()).append(", expected ").append(expected);
  return text;
}

// For integers of the right kind but out of range: -1 for a u32 gives "invalid value: integer
// `-1`, expected u32".
std::string invalid_value(const ipc::Json& value, std::string_view expected) {
  const auto number = value.dump();
  return "invalid value: integer `" + std::string(number.data(), number.size()) + "`, expected " +
         std::string(expected);
}

// `get_ref` throws on a value that is not a string, so callers check `is_string` first; the same
// holds for `secret`.
std::string plain(const ipc::Json& text) {
  const auto& held = text.get_ref<const ipc::Text&>();
  return {held.data(), held.size()};
}

// Copies straight into SecretBytes, so that no ordinary std::string holds the secret on the way.
base::SecretBytes secret(const ipc::Json& text) {
  const auto& held = text.get_ref<const ipc::Text&>();
  return base::SecretBytes::copy_of(
      {reinterpret_cast<const std::uint8_t*>(held.data()), held.size()});
}

// One argument value by its declared type; the error is the reason of the refusal.
std::expected<ArgValue, std::string> decode(ArgType type, const ipc::Json& value) {
  switch (type) {
    case ArgType::kText:
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return plain(value);
    case ArgType::kSecret:
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return secret(value);
    case ArgType::kTextList: {
      if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (const auto& item : value) {
        if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
        texts.push_back(plain(item));
      }
      return texts;
    }
    case ArgType::kBool:
      if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
      return value.get<bool>();
    case ArgType::kInt64:
      // Tested first because `is_number_integer` is true for unsigned values as well:
      // 9223372036854775808 would pass it and wrap to a negative number. A fraction such as 1.5
      // fails the next test and is reported as a wrong type.
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
        return std::unexpected(invalid_value(value, "i64"));
      }
      if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "i64"));
      return value.get<std::int64_t>();
    case ArgType::kUint64:
      if (value.is_number_unsigned()) return value.get<std::uint64_t>();
      // The parser stores non-negative integers as unsigned, so a parsed integer that gets here is
      // negative: right type, wrong value.
      if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));
      return std::unexpected(invalid_type(value, "u64"));
    case ArgType::kUint32:
      // 4294967295 is the largest value taken; 4294967296 falls through to the value error, and
      // 1.5 to the type error.
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
      }
      if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u32"));
      return std::unexpected(invalid_type(value, "u32"));
    case ArgType::kSecretMap: {
      if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
      SecretMap map;
      for (const auto& [key, item] : value.items()) {
        if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
        map.emplace(std::string(key.data(), key.size()), secret(item));
      }
      return map;
    }
    case ArgType::kVersionRetention: {
      // On failure TRY returns the reader's error from `decode`, where it becomes the reason of
      // the refusal.
      return TRY(dto::read_version_retention(nlohmann::json(value)));
    }
    case ArgType::kBackupMode: {
      return TRY(dto::read_backup_mode(nlohmann::json(value)));
    }
  }
  return std::unexpected(std::string("unknown argument type"));
}

// Answers exactly once: the first answer wins, and a call that was never answered (its task was
// destroyed unfinished) is answered when the last holder lets go.
class Once {
 public:
  explicit Once(Responder respond) : respond_(std::move(respond)) {}
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;
  ~Once() {
    if (!answered_.load()) answer_error(CmdError::internal("command:abandoned"));
  }

  void answer(Answer answer) {
    // The exchange tests and claims in one atomic step, so two threads answering at once cannot
    // both reach `respond_`.
    if (answered_.exchange(true)) return;
    respond_(std::move(answer));
  }
  void answer_error(const CmdError& error) {
    answer(Answer{Answer::Kind::kError, json_text::compact(error::to_json(error.report()))});
  }

 private:
  Responder respond_;
  std::atomic<bool> answered_{false};
};

// Parameters are taken by value because the coroutine outlives the `invoke` that starts it. The
// shared row stays alive for as long as its handler runs; `app` is a bare pointer and must outlive
// the task.
boost::asio::awaitable<void> run_command(std::shared_ptr<const CommandSpec> spec,
                                         state::AppState* app, ipc::Json raw,
                                         std::shared_ptr<Once> once) {
  auto args = extract(*spec, raw);
  // What the handler needs is in `args` now; the message, secrets included, goes at once.
  raw = nullptr;
  if (!args) {
    once->answer(Answer{Answer::Kind::kRefusal, std::move(args).error()});
    co_return;
  }
  // `args` stays in this frame until the handler ends, so handlers may keep references to their
  // arguments across a co_await.
  Call call(app, *args, spec->rule);
  std::optional<CmdResult<Json>> result;
  try {
    result.emplace(co_await spec->run(call));
  } catch (const std::exception& e) {
    spdlog::error("command threw command={} error={}", spec->name, e.what());
  } catch (...) {
    spdlog::error("command threw command={} error=unknown exception", spec->name);
  }
  // Still empty only if the handler threw. The exception's text goes to the log and the caller
  // gets a general code.
  if (!result) {
    once->answer_error(CmdError::internal("command:exception"));
  } else if (*result) {
    once->answer(Answer{Answer::Kind::kResult, json_text::compact(**result)});
  } else {
    once->answer_error(result->error());
  }
}

}  // namespace

// The throw lands in `run_command`, which answers it as an internal error.
void Args::fault(std::string_view key) {
  throw std::logic_error("argument `" + std::string(key) +
                         "` read with a type its row does not declare");
}

state::AppState& Call::app() const {
  if (app_ == nullptr) throw std::logic_error("command without application state used it");
  return *app_;
}

// Takes the session in the way the row declares. Rows marked kNone or kStepwise get an error here:
// stepwise handlers acquire the session themselves, since they release it between steps.
boost::asio::awaitable<CmdResult<state::SessionGuard>> Call::session() const {
  switch (rule_) {
    case SessionRule::kActive:
      co_return co_await handlers::acquire(app());
    case SessionRule::kQuiet:
      co_return co_await handlers::acquire_quiet(app());
    case SessionRule::kPlain:
      co_return co_await app().lock_session();
    case SessionRule::kNone:
    case SessionRule::kStepwise:
      break;
  }
  co_return std::unexpected(CmdError::internal("dispatch:session_rule"));
}

// On success `guard.drive()` is neither null nor locked, so the handler may use it without
// checking again.
boost::asio::awaitable<CmdResult<state::SessionGuard>> Call::unlocked_session() const {
  auto taken = co_await session();
  auto guard = CO_TRY(std::move(taken));
  if (guard.drive() == nullptr || !guard.drive()->unlocked()) {
    co_return std::unexpected(CmdError::drive_locked());
  }
  co_return std::move(guard);
}

// Null arguments count as an empty object, and any other non-object lacks every key. An optional
// argument that is absent or null is left out of `args`. A required one that is absent is refused
// as missing, while a required null goes on to `decode`, which reports, for a text, "invalid type:
// null, expected a string". The first fault ends the work, and keys the row does not declare are
// ignored.
std::expected<Args, std::string> extract(const CommandSpec& spec, const ipc::Json& raw) {
  static const ipc::Json kNoArguments = ipc::Json::object();
  const ipc::Json& object = raw.is_null() ? kNoArguments : raw;
  Args args;
  for (const ArgSpec& arg : spec.args) {
    const auto found = object.is_object() ? object.find(arg.key) : object.end();
    if (found == object.end() || found->is_null()) {
      if (arg.optional) continue;
      if (found == object.end()) {
        std::string reason = "command ";
        reason.append(spec.name).append(" missing required key ").append(arg.key);
        return std::unexpected(refusal(arg.key, spec.name, reason));
      }
    }
    auto value = decode(arg.type, *found);
    if (!value) return std::unexpected(refusal(arg.key, spec.name, value.error()));
    args.put(arg.key, std::move(*value));
  }
  return args;
}

Dispatcher::Dispatcher(boost::asio::any_io_executor executor, state::AppState* app,
                       std::vector<CommandSpec> table)
    : executor_(std::move(executor)), app_(app) {
  for (CommandSpec& spec : table) {
    // The table and the name index share one row, and `run_command` takes a further share of it.
    auto shared = std::make_shared<const CommandSpec>(std::move(spec));
    by_name_.emplace(shared->name, shared);
    table_.push_back(std::move(shared));
  }
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : found->second.get();
}

// Returns false only for an unknown name, after answering on the spot. True means the task was
// spawned, not that it succeeded: even bad arguments are refused later, through `respond`.
bool Dispatcher::invoke(std::string_view name, ipc::Json args, Responder respond) {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) {
    respond(Answer{Answer::Kind::kRefusal, "Command " + std::string(name) + " not found"});
    return false;
  }
  auto once = std::make_shared<Once>(std::move(respond));
  // The task catches everything it can; the handler only sees what escaped it, so that nothing
  // ever leaves a detached task.
  boost::asio::co_spawn(executor_, run_command(found->second, app_, std::move(args), once),
                        [once](std::exception_ptr thrown) {
                          if (!thrown) return;
                          spdlog::error("command task ended by an exception");
                          // Has no effect if the task had answered before it threw.
                          once->answer_error(CmdError::internal("command:exception"));
                        });
  return true;
}

}  // namespace tamblorix::app::dispatch
