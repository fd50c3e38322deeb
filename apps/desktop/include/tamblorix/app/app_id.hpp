#pragma once

// The application's reverse-domain identifier: it names the application data folder and is the
// service of the keychain items that hold provider configurations.

#include <string_view>

namespace tamblorix::app {

inline constexpr std::string_view kAppIdentifier = "com.tamblorix.drive";

}  // namespace tamblorix::app
