/*
 * Answers page requests from the embedded assets, and builds a window whose web view reports back
 * through static signal handlers. Script messages and page commits go on to the bridge, which also
 * decides which addresses count as our own pages when a navigation is judged. The scheme has to be
 * registered before a view loads from it. The constructor connects the handlers before load()
 * starts the first navigation, so that one is judged too.
 */
#include "shell.hpp"

#include <spdlog/spdlog.h>

#include <string_view>

#include "context_menu.hpp"
#include "dialogs.hpp"
#include "tamblorix/app/assets.hpp"
#include "tamblorix/app/context.hpp"

namespace tamblorix::app::window {
namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view origin = assets::kOrigin;
  std::string_view path = "/";
  if (uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == '/') {
    path = webkit_uri_scheme_request_get_path(request);
  } else {
    path = "";  // another host of our scheme: nothing there
  }
  auto response = assets::serve(path);
  // The body moves to the heap because WebKit may read the stream after this function has
  // returned. The bytes object owns the string and deletes it when its last reference goes.
  auto* body = new std::string(std::move(response.body));
  const auto size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them, not from the setter above.
  soup_message_headers_set_content_type(headers, response.media_type.c_str(), nullptr);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes over the headers here, so they are not freed below, while the answer and
  // the stream each lose the reference this function held.
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
}

}  // namespace

void register_scheme() {
  // The view is made without naming a context, so it uses this default one; a scheme registered on
  // another context would not reach it.
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(assets::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

Shell::Shell(dispatch::Dispatcher& dispatcher, std::string origin, std::string start_uri,
             bool allow_reload)
    : start_uri_(std::move(start_uri)), allow_reload_(allow_reload) {
  const auto& config = context::kMainWindow;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, std::string(config.title).c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The pixbuf neither copies these pixels nor frees them, hence the static storage. A pixel takes
  // four bytes, so an icon 32 pixels wide would have rows of 128 bytes.
  static constexpr auto kIcon = context::window_icon_rgba();
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(kIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, context::kIconSize,
                               context::kIconSize, context::kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  Bridge::install(manager);
  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
  bridge_ = std::make_unique<Bridge>(view_, dispatcher, std::move(origin));
  // The handler uses the bridge without a null check, so it is connected after the bridge is made.
  // The detail "tx" limits it to messages posted to the script handler of that name.
  g_signal_connect(manager, "script-message-with-reply-received::tx", G_CALLBACK(on_message), this);
  // The view keeps its own reference to the manager, so only the constructor's is dropped.
  g_object_unref(manager);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
}

Shell::~Shell() = default;

// The start page goes through on_decide_policy like other navigations, so it loads only if the
// bridge counts it as our own page or it is about:blank.
void Shell::load() { webkit_web_view_load_uri(view_, start_uri_.c_str()); }

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Committed is the point where the old document is gone (a reload or a new page); moves inside
  // the page (the router's hash) do not load and keep their listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(self)->bridge_->forget_listeners();
}

gboolean Shell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult*, gpointer) {
  // TRUE: handled, nothing shown.
  return keep_editing_items(menu) ? FALSE : TRUE;
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Shell*>(self)->bridge_->on_message(value, reply);
  return TRUE;  // the bridge answers, now or later
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  // Navigation and new-window decisions share this class, so the cast holds; response decisions,
  // which are of another class, have already returned.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Tested before the own-page rule, because a reload asks for the address already shown and would
  // be let through there.
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
      !self->allow_reload_) {
    spdlog::info("reload of the page refused");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A new window is not accepted even for our own page: it falls through and its decision is
  // ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (self->bridge_->own_page(uri) || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing leaves our own pages: a link the user followed goes to the system's browser or mail
  // program (http, https, mailto only), everything else is dropped.
  const bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                       type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // open_with_system runs only when by_user holds, so a navigation with no gesture starts no other
  // program. The warning also covers a user's link that open_with_system turns down, and the view
  // stays where it is in every case.
  if (!(by_user && open_with_system(uri))) spdlog::warn("navigation away from the page refused");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace tamblorix::app::window
