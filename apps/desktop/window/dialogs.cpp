#include "dialogs.hpp"

#include <filesystem>
#include <memory>
#include <utility>

namespace tamblorix::app::window {
namespace {

struct Pending {
  DialogDone done;
  bool multiple = false;
  bool saving = false;
  bool replaceable = false;  // the dialog asks before it answers an existing file
};

std::string text_option(const nlohmann::json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool bool_option(const nlohmann::json& options, const char* key, bool otherwise = false) {
  const auto found = options.find(key);
  return found != options.end() && found->is_boolean() ? found->get<bool>() : otherwise;
}

// The answer of an accepted save dialog. An existing file comes back only after GTK asked
// whether to replace it and the user said yes: that answer is the only one that lets the page
// write over a file.
nlohmann::json saved(const std::string& path, bool replaceable) {
  std::error_code ignored;
  const bool exists = std::filesystem::exists(path, ignored);
  return {{"path", path}, {"replace", replaceable && exists}};
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    nlohmann::json paths = nlohmann::json::array();
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths.push_back(static_cast<const char*>(it->data));
    }
    g_slist_free_full(files, g_free);
    if (pending->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty() && pending->saving) {
      answer = saved(paths.front().get<std::string>(), pending->replaceable);
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  g_object_unref(dialog);
  pending->done(std::move(answer));
}

void show(GtkWindow* parent, GtkFileChooserAction action, const nlohmann::json& options,
          DialogDone done) {
  // A chosen path names a file of the drive: GTK would add it, in plaintext, to the desktop's
  // list of recent files (recently-used.xbel) for every other program to read. This process
  // keeps no such list.
  g_object_set(gtk_settings_get_default(), "gtk-recent-files-enabled", FALSE, nullptr);
  const std::string title = text_option(options, "title");
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action,
                                  saving ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  const bool multiple = !saving && bool_option(options, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  const bool replaceable = saving && bool_option(options, "replace", true);
  if (replaceable) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const std::filesystem::path default_path = text_option(options, "defaultPath");
  if (!default_path.empty()) {
    if (saving && default_path.is_relative()) {
      gtk_file_chooser_set_current_name(chooser, default_path.c_str());
    } else if (saving) {
      gtk_file_chooser_set_current_folder(chooser, default_path.parent_path().c_str());
      gtk_file_chooser_set_current_name(chooser, default_path.filename().c_str());
    } else if (default_path.is_absolute()) {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    }
  }
  auto* pending = new Pending{std::move(done), multiple, saving, replaceable};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void open_dialog(GtkWindow* parent, const nlohmann::json& options, DialogDone done) {
  show(parent,
       bool_option(options, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN,
       options, std::move(done));
}

void save_dialog(GtkWindow* parent, const nlohmann::json& options, DialogDone done) {
  show(parent, GTK_FILE_CHOOSER_ACTION_SAVE, options, std::move(done));
}

bool open_with_system(const std::string& uri) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const std::string scheme = g_uri_get_scheme(parsed);
  g_uri_unref(parsed);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

}  // namespace tamblorix::app::window
