#pragma once

// The window's self-test: with the real page loaded through the scheme, checks that the bridge
// answers a command, that an event sent by the core reaches the page, and that the page's policy
// refuses an inline script and a fetch to another origin; optionally writes a screenshot. Ends
// the main loop with the outcome. Main thread.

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
