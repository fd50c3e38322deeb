#pragma once

// The command dispatcher: the one entry through which the window's IPC bridge and the test
// harnesses call commands. A call is a command name and a JSON object of camelCase arguments; it
// is answered exactly once, with the result as compact JSON text, with an error report, or with
// the shell's plain-text refusal of an unknown name or an argument that does not decode.
//
// Each command is a row of the table: its name, its arguments in extraction order with their
// JSON types, its session rule and its handler. The dispatcher extracts and type-checks the
// arguments before the handler runs, so a malformed call never takes the session; the handler
// then checks the values and takes the session by its row's rule through Call::session().

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tamblorix/app/dto_results.hpp"
#include "tamblorix/app/error.hpp"
#include "tamblorix/app/ipc_json.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/base/secret.hpp"

namespace tamblorix::app::dispatch {

using error::CmdResult;
using Json = nlohmann::ordered_json;

// How a command takes the session.
enum class SessionRule : std::uint8_t {
  kActive,    // handlers::acquire: auto-lock check, activity recorded
  kQuiet,     // handlers::acquire_quiet: auto-lock check, no activity (timer polls)
  kPlain,     // the plain lock around a blocking step; the command records activity itself
  kNone,      // never takes the session
  kStepwise,  // takes and releases it between its steps itself
};

enum class ArgType : std::uint8_t {
  kText,              // a JSON string
  kSecret,            // a JSON string held as SecretBytes: a passphrase
  kSecretMap,         // an object whose members are all strings, each held as SecretBytes
  kTextList,          // an array of strings
  kBool,              // true or false
  kInt64,             // a whole number within signed 64 bits
  kUint64,            // a whole number within unsigned 64 bits
  kUint32,            // a whole number within unsigned 32 bits
  kVersionRetention,  // dto::read_version_retention
  kBackupMode,        // dto::read_backup_mode
};

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::kText;
  bool optional = false;  // missing and null both mean absent
};

using SecretMap = std::map<std::string, base::SecretBytes, std::less<>>;
// Move-only: the secrets are never copied out of the call's arguments.
using ArgValue = std::variant<std::string, base::SecretBytes, std::vector<std::string>, bool,
                              std::int64_t, std::uint64_t, std::uint32_t, SecretMap,
                              dto::VersionRetentionDto, dto::BackupModeDto>;

// The extracted arguments of one call, by key. Asking for a key the row does not declare, or with
// another type than it declares, is a fault of the handler: it throws std::logic_error, which
// the dispatcher answers as an internal error.
class Args {
 public:
  template <class T>
  [[nodiscard]] const T& get(std::string_view key) const {
    const T* value = find<T>(key);
    if (value == nullptr) fault(key);
    return *value;
  }
  template <class T>
  [[nodiscard]] std::optional<T> get_optional(std::string_view key) const {
    const T* value = find<T>(key);
    return value ? std::optional<T>(*value) : std::nullopt;
  }

  void put(std::string_view key, ArgValue value) {
    values_.insert_or_assign(key, std::move(value));
  }

 private:
  template <class T>
  const T* find(std::string_view key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : std::get_if<T>(&found->second);
  }
  [[noreturn]] static void fault(std::string_view key);

  std::map<std::string_view, ArgValue> values_;
};

// What a handler gets: the state (null only for commands that use none), its arguments, and
// the session by its row's rule.
class Call {
 public:
  Call(state::AppState* app, const Args& args, SessionRule rule)
      : app_(app), args_(args), rule_(rule) {}

  [[nodiscard]] state::AppState& app() const;
  [[nodiscard]] const Args& args() const { return args_; }
  // kActive, kQuiet or kPlain; any other rule is a fault of the table (internal
  // "dispatch:session_rule").
  [[nodiscard]] boost::asio::awaitable<CmdResult<state::SessionGuard>> session() const;
  // session(), then drive_locked (no detail) unless the slot holds an unlocked drive; the guard
  // is released before that answer.
  [[nodiscard]] boost::asio::awaitable<CmdResult<state::SessionGuard>> unlocked_session() const;

 private:
  state::AppState* app_;
  const Args& args_;
  SessionRule rule_;
};

// The result: a data object, a list, or null for "nothing".
using Handler = std::function<boost::asio::awaitable<CmdResult<Json>>(Call&)>;

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  SessionRule rule = SessionRule::kActive;
  Handler run;
};

struct Answer {
  enum class Kind : std::uint8_t {
    kResult,   // body: the result as compact JSON text
    kError,    // body: the error report object as compact JSON text
    kRefusal,  // body: the shell's plain text (unknown name, undecodable argument)
  };
  Kind kind = Kind::kResult;
  std::string body;
};

// Called exactly once per call, from whichever thread finishes it.
using Responder = std::function<void(Answer)>;

// Decodes `raw` by the row's declarations, in order; the error is the plain-text refusal.
[[nodiscard]] std::expected<Args, std::string> extract(const CommandSpec& spec,
                                                       const ipc::Json& raw);

class Dispatcher {
 public:
  // `app` may be null only for tables whose handlers use no state. REQUIRES: the executor's
  // runtime and `app` outlive every call started here.
  Dispatcher(boost::asio::any_io_executor executor, state::AppState* app,
             std::vector<CommandSpec> table);

  // Starts the named command as a detached task and returns at once; returns whether the name
  // was recognised. An unknown name (exact, case-sensitive comparison) is answered right here
  // with "Command <name> not found". A command that throws or is abandoned is answered with
  // internal "command:exception" / "command:abandoned".
  bool invoke(std::string_view name, ipc::Json args, Responder respond);

  [[nodiscard]] const CommandSpec* find(std::string_view name) const;

 private:
  boost::asio::any_io_executor executor_;
  state::AppState* app_;
  std::vector<std::shared_ptr<const CommandSpec>> table_;
  std::unordered_map<std::string_view, std::shared_ptr<const CommandSpec>> by_name_;
};

}  // namespace tamblorix::app::dispatch
