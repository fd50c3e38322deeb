#pragma once

// The window "main": a GTK window holding one web view that loads the embedded page through the
// application's URI scheme, with the bridge installed and navigation kept on our own pages. The
// page is never reloaded (a reload would drop what its screens hold: a half-typed form, an
// import being followed), and WebKit's own context menu keeps only its editing actions.
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "bridge.hpp"

namespace tamblorix::app::window {

class Shell {
 public:
  // `start_uri`: the page to load; its origin is the only one allowed to call the bridge.
  // `allow_reload`: for the development server, whose page reloads itself after an edit.
  Shell(dispatch::Dispatcher& dispatcher, std::string origin, std::string start_uri,
        bool allow_reload = false);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void load();
  [[nodiscard]] GtkWindow* window() const { return window_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }
  [[nodiscard]] Bridge& bridge() { return *bridge_; }

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  std::string start_uri_;
  bool allow_reload_ = false;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Bridge> bridge_;
};

// Registers the application's scheme on the default web context, as a secure scheme served from
// the embedded table. Once per process, before the first view exists.
void register_scheme();

}  // namespace tamblorix::app::window
