/*
 * Holds the start-up steps: choosing log settings, installing the default logger, finding the data
 * folder and building the application state. log_settings() and data_folder() work on strings
 * passed in and do not read the environment themselves. install_logging() takes the settings that
 * log_settings() produces, and setup() creates the folder it is given before it builds the state.
 */
#include "tamblorix/app/lib.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

#include "tamblorix/app/app_id.hpp"

namespace tamblorix::app::lib {
namespace {

std::string trimmed_lower(std::string_view text) {
  // Takes unsigned char because std::isspace, like std::tolower below, is undefined for negative
  // values other than EOF.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
    case LogLevel::kTrace:
      return spdlog::level::trace;
    case LogLevel::kDebug:
      return spdlog::level::debug;
    case LogLevel::kInfo:
      return spdlog::level::info;
    case LogLevel::kWarning:
      return spdlog::level::warn;
    case LogLevel::kError:
      return spdlog::level::err;
    case LogLevel::kOff:
      return spdlog::level::off;
  }
  // Reached only for a value outside the enumerators.
  return spdlog::level::info;
}

}  // namespace

// Colour needs no_color to be null or empty and output_fd to be a terminal. A null or unknown
// level_filter keeps the default level of LogSettings. Case and surrounding blanks do not matter:
// " WARNING " becomes "warning" and selects kWarning.
LogSettings log_settings(const char* no_color, const char* level_filter, int output_fd) {
  LogSettings settings;
  settings.colour = (no_color == nullptr || *no_color == '\0') && ::isatty(output_fd) == 1;
  if (level_filter == nullptr) return settings;
  static constexpr std::array<std::pair<std::string_view, LogLevel>, 7> kNames{{
      {"trace", LogLevel::kTrace},
      {"debug", LogLevel::kDebug},
      {"info", LogLevel::kInfo},
      {"warn", LogLevel::kWarning},
      {"warning", LogLevel::kWarning},
      {"error", LogLevel::kError},
      {"off", LogLevel::kOff},
  }};
  const std::string wanted = trimmed_lower(level_filter);
  for (const auto& [name, level] : kNames) {
    if (wanted == name) settings.level = level;
  }
  return settings;
}

void install_logging(const LogSettings& settings) {
  std::shared_ptr<spdlog::logger> logger;
  if (settings.colour) {
    // Whether to colour was settled in the settings, so the sink is told not to decide again for
    // itself.
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
    logger = std::make_shared<spdlog::logger>("tamblorix", std::move(sink));
  } else {
    logger = std::make_shared<spdlog::logger>("tamblorix",
                                              std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  // Time, level, target, then the message with its fields.
  logger->set_pattern(
      settings.colour ? "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v" : "%Y-%m-%dT%H:%M:%S.%fZ %l %n: %v",
      spdlog::pattern_time_type::utc);
  logger->set_level(to_spdlog(settings.level));
  logger->flush_on(spdlog::level::warn);
  // From here on the free functions, such as spdlog::debug, write to this logger.
  spdlog::set_default_logger(std::move(logger));
}

// Only works out the path and creates nothing. A relative or empty xdg_data_home is passed over in
// favour of home, so a null first argument and "/home/u" give /home/u/.local/share followed by
// kAppIdentifier.
std::expected<std::filesystem::path, std::string> data_folder(const char* xdg_data_home,
                                                              const char* home) {
  std::filesystem::path base;
  if (xdg_data_home != nullptr && *xdg_data_home == '/') {
    base = xdg_data_home;
  } else if (home != nullptr && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(
        std::string("no data folder: neither XDG_DATA_HOME nor HOME holds an absolute path"));
  }
  return base / kAppIdentifier;
}

std::expected<std::unique_ptr<state::AppState>, std::string> setup(
    const std::filesystem::path& folder, events::EventSink events) {
  // A failure here ends the setup before any state is built; the saved error number is turned into
  // the system's own message text.
  if (auto made = state::create_data_folder(folder); !made) {
    return std::unexpected(
        "cannot create the data folder " + folder.string() + ": " +
        std::error_code(made.error().errnum(), std::system_category()).message());
  }
  return state::AppState::with_kdf(folder, std::move(events), kDefaultKdfParams);
}

}  // namespace tamblorix::app::lib
