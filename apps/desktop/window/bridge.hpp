#pragma once

// The page's bridge to the core: window.__TX_IPC__ (a script injected into the top frame) posts
// each call as JSON text {cmd, args} to a script message handler with reply. Application commands
// go to the dispatcher; the shell itself answers the few "plugin:" commands the page uses and
// refuses every other one. Events go back into the page through the callbacks it registered.
//
// Everything here runs on the GTK main thread, except emit(), which may be called from any
// thread and hops to the main thread itself.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/ipc_json.hpp"

namespace tamblorix::app::window {

struct PendingReply;

class Bridge {
 public:
  // `allowed_origin`: the only origin whose top-level page may call ("tamblorix://app", or the
  // development server's in a development build).
  Bridge(WebKitWebView* view, dispatch::Dispatcher& dispatcher, std::string allowed_origin);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The user script and the message handler, on the view's content manager.
  static void install(WebKitUserContentManager* manager);

  // Handles one message of the "tx" handler; answers through `reply` exactly once.
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);

  // Sends the event to every listener of its name. Any thread.
  void emit(std::string_view name, std::string_view json);

  // A new document replaced the page: its listeners went with it, and the new page numbers its
  // callbacks from 1 again, so the old ones must not hear its events.
  void forget_listeners() { listeners_.clear(); }

  // Whether `uri` is a page of the allowed origin.
  [[nodiscard]] bool own_page(std::string_view uri) const;

 private:
  struct Listener {
    std::string event;
    std::uint32_t handler;
  };

  void deliver(const std::string& name, const std::string& json);
  void plugin(const std::string& name, const ipc::Json& args, PendingReply* pending);

  WebKitWebView* view_;
  dispatch::Dispatcher& dispatcher_;
  std::string allowed_origin_;
  std::map<std::uint32_t, Listener> listeners_;
  std::uint32_t next_listener_ = 1;
};

}  // namespace tamblorix::app::window
