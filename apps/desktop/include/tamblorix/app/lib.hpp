#pragma once

// Start-up of the desktop application, the parts that need no window: the logging settings taken
// from the environment, where the application data folder lies, and the set-up step that creates
// that folder and builds the one AppState. The window program calls these in this order:
// logging, data folder, set-up, then it starts the background loop.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tamblorix/app/events.hpp"
#include "tamblorix/app/state.hpp"
#include "tamblorix/crypto/kdf.hpp"

namespace tamblorix::app::lib {

// Argon2id, 128 MiB, 3 passes, 4 lanes: the cost of every passphrase envelope made by the app.
inline constexpr crypto::kdf::KdfParams kDefaultKdfParams{crypto::kdf::KdfAlgorithm::kArgon2id,
                                                          131'072, 3, 4};

// The variable that holds the log level filter: one of "trace", "debug", "info", "warn"
// ("warning"), "error", "off", in any case.
inline constexpr std::string_view kLogLevelVariable = "TAMBLORIX_LOG";

enum class LogLevel : std::uint8_t { kTrace, kDebug, kInfo, kWarning, kError, kOff };

struct LogSettings {
  LogLevel level = LogLevel::kInfo;
  bool colour = true;

  friend bool operator==(const LogSettings&, const LogSettings&) = default;
};

// The settings from the values of NO_COLOR and of the level variable (null when unset), for log
// lines written to `output_fd`. Colour is on only when that descriptor is a terminal and NO_COLOR
// is unset or empty: escape codes in a file or a pipe are noise to whoever reads it. An unset or
// unparsable level gives "info".
[[nodiscard]] LogSettings log_settings(const char* no_color, const char* level_filter,
                                       int output_fd);

// Makes the process's default logger write one line per event to standard output.
void install_logging(const LogSettings& settings);

// <data home>/<application identifier>, where the data home is XDG_DATA_HOME when it holds an
// absolute path (a relative one is ignored, as the XDG rules say) and otherwise
// <HOME>/.local/share. The error is the text to show when neither can be used.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder(
    const char* xdg_data_home, const char* home);

// Creates the data folder (parents included, mode 0700; an existing one is used unchanged) and
// builds the application state over it with the default key-derivation costs and the keychain.
// The error is the text to end start-up with.
[[nodiscard]] std::expected<std::unique_ptr<state::AppState>, std::string> setup(
    const std::filesystem::path& folder, events::EventSink events);

}  // namespace tamblorix::app::lib
