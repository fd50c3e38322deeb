#pragma once

// The window's self-test: with the real page loaded through the scheme, checks that the bridge
// answers a command, that an event sent by the core reaches the page, that the page's policy
// refuses an inline script and a fetch to another origin, that the save dialog says when the
// user agreed to replace a file, that neither a right-click on an empty area nor the menu key
// shows the browser's own menu, that nothing reloads the page, and that the window runs a minute;
// optionally writes a screenshot. Ends the main loop with the outcome. Main thread.

#include <filesystem>
#include <functional>

#include "shell.hpp"
#include "tamblorix/app/events.hpp"

namespace tamblorix::app::window {

// `send_event` sends
// "lock://state" through the application's event sink from a runtime thread. Sets `passed` and
// quits the GTK main loop when done.
void start_self_test(Shell& shell, std::function<void()> send_event,
                     std::filesystem::path screenshot, bool& passed);

}  // namespace tamblorix::app::window
