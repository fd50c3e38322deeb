#include "bridge.hpp"

#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "dialogs.hpp"
#include "tamblorix/app/ipc.hpp"

namespace tamblorix::app::window {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

namespace {

// The page posts each call to the "tx" script message handler, which answers with the tagged text;
// events come in through __TX_IPC_DELIVER__, which the bridge calls by evaluating script.
const std::string& bridge_script() {
  static const std::string script = ipc::bridge_script(
      "  const handler = window.webkit.messageHandlers.tx;\n"
      "  const send = (message) => handler.postMessage(JSON.stringify(message));",
      "  Object.defineProperty(window, \"__TX_IPC_DELIVER__\", { value: deliver });");
  return script;
}

PendingReply* hold(WebKitScriptMessageReply* reply, JSCContext* context) {
  return new PendingReply{webkit_script_message_reply_ref(reply),
                          JSC_CONTEXT(g_object_ref(context))};
}

// Main thread only.
void answer(PendingReply* pending, char tag, std::string_view body) {
  const std::string text = ipc::tagged(tag, body);
  JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

// Runs `f` on the GTK main thread.
template <class F>
void on_main_thread(F f) {
  auto* job = new F(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, dispatch::Dispatcher& dispatcher, std::string allowed_origin)
    : view_(view), dispatcher_(dispatcher), allowed_origin_(std::move(allowed_origin)) {}

void Bridge::install(WebKitUserContentManager* manager) {
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "tx", nullptr);
}

bool Bridge::own_page(std::string_view uri) const {
  return uri.size() > allowed_origin_.size() && uri.starts_with(allowed_origin_) &&
         uri[allowed_origin_.size()] == '/';
}

void Bridge::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto* pending = hold(reply, jsc_value_get_context(value));
  const char* page = webkit_web_view_get_uri(view_);
  // WebKit does not say which frame posted; every frame can only hold our own pages (navigation
  // elsewhere is refused) and only the top frame gets the bridge script.
  if (page == nullptr || !own_page(page)) {
    spdlog::warn("IPC call from a page outside the application refused");
    answer(pending, 'T', "IPC is accepted only from the application's own page");
    return;
  }
  std::optional<ipc::Json> message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // Zeroed by the parser once read, whatever it held. (The string the page posted, and WebKit's
    // copy of it, are JavaScript values that no interface of WebKit lets us overwrite; they go
    // with the garbage collector.)
    message = ipc::parse_message({text, std::strlen(text)});
    g_free(text);
  }
  auto call = message ? ipc::read_call(*message) : std::nullopt;
  message.reset();
  if (!call) {
    answer(pending, 'T', "malformed IPC message");
    return;
  }
  if (call->command.starts_with("plugin:")) {
    plugin(call->command, call->args, pending);
    return;
  }
  dispatcher_.invoke(call->command, std::move(call->args), [pending](dispatch::Answer done) {
    on_main_thread([pending, done = std::move(done)] {
      answer(pending, ipc::reply_tag(done.kind), done.body);
    });
  });
}

void Bridge::plugin(const std::string& name, const ipc::Json& args, PendingReply* pending) {
  auto* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_)));
  const auto found = args.find("options");
  const auto options =
      found != args.end() && found->is_object() ? nlohmann::json(*found) : nlohmann::json::object();
  const auto done = [pending](nlohmann::json result) { answer(pending, 'R', result.dump()); };
  if (name == "plugin:event|listen") {
    const auto listen = ipc::read_listen(args);
    if (!listen) {
      answer(pending, 'T', "invalid args for command " + name);
      return;
    }
    const std::uint32_t id = next_listener_++;
    listeners_[id] = Listener{listen->event, listen->handler};
    answer(pending, 'R', std::to_string(id));
  } else if (name == "plugin:event|unlisten") {
    const auto id = ipc::read_unlisten(args);
    if (!id) {
      answer(pending, 'T', "invalid args for command " + name);
      return;
    }
    if (*id <= UINT32_MAX) listeners_.erase(static_cast<std::uint32_t>(*id));
    answer(pending, 'R', "null");
  } else if (name == "plugin:dialog|open") {
    open_dialog(window, options, done);
  } else if (name == "plugin:dialog|save") {
    save_dialog(window, options, done);
  } else {
    // Nothing else of the shell is the page's: in particular no opener, which would hand a
    // path to whatever program the desktop associates with it.
    answer(pending, 'T', name + " not allowed");
  }
}

void Bridge::emit(std::string_view name, std::string_view json) {
  on_main_thread(
      [this, name = std::string(name), json = std::string(json)] { deliver(name, json); });
}

void Bridge::deliver(const std::string& name, const std::string& json) {
  for (const auto& [id, listener] : listeners_) {
    if (listener.event != name) continue;
    const std::string script = "window.__TX_IPC_DELIVER__(" + std::to_string(listener.handler) +
                               "," + ipc::event_message(name, id, json) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

}  // namespace tamblorix::app::window
