#pragma once

// The native file dialogs the page may ask for, kept out of the desktop's list of recent files.
// Main thread.

#include <gtk/gtk.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tamblorix::app::window {

// The answer to the page: a path text, a list of path texts, or null when cancelled.
using DialogDone = std::function<void(nlohmann::json)>;

// Open dialog with {multiple?, directory?, title?, defaultPath?}. One path (or a list of paths
// when multiple) or null.
void open_dialog(GtkWindow* parent, const nlohmann::json& options, DialogDone done);

// Save dialog with {defaultPath?, title?, replace?}: {path, replace} or null. Choosing an
// existing file asks first whether to replace it, and `replace` says whether the user did; with
// the option replace false (a caller that never writes over a file) nothing is asked and
// `replace` is false.
void save_dialog(GtkWindow* parent, const nlohmann::json& options, DialogDone done);

// Hands a link the page opened to the system, for http, https and mailto only; answers whether
// it did.
bool open_with_system(const std::string& uri);

}  // namespace tamblorix::app::window
