#include "self_test.hpp"

#include <cairo.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "synthetic_input.hpp"

namespace tamblorix::app::window {
namespace {

// Generous: a loaded two-core CI machine may take long to start the web process.
constexpr guint kOverallTimeoutSeconds = 180;

// Each step is an async function body run in the page's own world; its promise's value comes
// back as JSON text.
constexpr const char* kPageStep = R"js(
for (let i = 0; i < 600 && !document.getElementById("root")?.firstElementChild; i++)
  await new Promise((r) => setTimeout(r, 100));
const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
return JSON.stringify({
  href: location.href,
  rendered: !!document.getElementById("root")?.firstElementChild,
  styles: Array.from(document.styleSheets).reduce((n, sheet) => n + sheet.cssRules.length, 0),
  sheets: Array.from(document.querySelectorAll("link[rel=stylesheet]")).map((l) => [l.href, !!l.sheet]),
  policy: meta ? meta.content : null,
  bridge: typeof window.__TX_IPC__?.invoke,
});
)js";

constexpr const char* kCommandStep = R"js(
try {
  return JSON.stringify({ ok: await window.__TX_IPC__.invoke("drive_status", {}) });
} catch (e) {
  return JSON.stringify({ failed: e });
}
)js";

constexpr const char* kListenStep = R"js(
const ipc = window.__TX_IPC__;
let id;
window.__selfTestEvent = new Promise((resolve) => { id = ipc.registerCallback(resolve); });
return JSON.stringify(await ipc.invoke("plugin:event|listen",
                                       { event: "lock://state", target: { kind: "Any" }, handler: id }));
)js";

constexpr const char* kEventStep = R"js(
const timeout = new Promise((r) => setTimeout(() => r(null), 60000));
return JSON.stringify(await Promise.race([window.__selfTestEvent, timeout]));
)js";

constexpr const char* kPolicyStep = R"js(
const violations = [];
document.addEventListener("securitypolicyviolation",
                          (e) => violations.push(e.effectiveDirective || e.violatedDirective));
window.__selfTestInlineRan = false;
const script = document.createElement("script");
script.textContent = "window.__selfTestInlineRan = true;";
document.head.appendChild(script);
let fetchRefused = false;
try { await fetch("http://127.0.0.1:65535/self-test"); } catch { fetchRefused = true; }
for (let i = 0; i < 100 && violations.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
return JSON.stringify({ inlineRan: window.__selfTestInlineRan, fetchRefused, violations });
)js";

// Plugin commands the page was not granted (the opener too, asked to reveal a file, which would
// open the file itself), and a link that would take the window elsewhere.
constexpr const char* kRefusalStep = R"js(
const refusals = [];
for (const name of ["plugin:fs|read_file", "plugin:updater|check", "plugin:shell|execute",
                    "plugin:opener|reveal_item_in_dir"]) {
  try { await window.__TX_IPC__.invoke(name, { path: "/etc/hostname/x" }); refusals.push(null); }
  catch (e) { refusals.push(e); }
}
const before = location.href;
const link = document.createElement("a");
link.href = "http://127.0.0.1:65535/elsewhere";
document.body.appendChild(link);
link.click();
link.remove();
await new Promise((r) => setTimeout(r, 1000));
return JSON.stringify({ refusals, stayed: location.href === before });
)js";

// A save dialog the page opens; the test answers it as a user would.
constexpr const char* kDialogStep = R"js(
try {
  return JSON.stringify({ chosen: await window.__TX_IPC__.invoke("plugin:dialog|save",
                                                                 { options: { defaultPath: path } }) });
} catch (e) {
  return JSON.stringify({ failed: e });
}
)js";

// How long GTK gets to record a chosen file, were it to record it: it looks the file up and
// writes its list from the main loop.
constexpr guint kRecentSettleMs = 1500;

// How long the window runs before the test ends: long enough for the web view's script contexts
// to be collected and torn down while the program runs, which a sanitizer build once did not
// survive.
constexpr auto kRunFor = std::chrono::seconds(60);

// Records every contextmenu event the page sees (after its own handlers, so with their verdict),
// every key it is given, and marks the document, which a reload would replace. Adds a text field
// at a known place, and answers where it is and what lies at the empty corner used below.
constexpr const char* kMenuSetupStep = R"js(
window.__selfTestDocument = true;
window.__selfTestMenus = [];
window.__selfTestKeys = [];
window.addEventListener("contextmenu", (e) => window.__selfTestMenus.push({
  target: e.target instanceof Element ? e.target.tagName : String(e.target),
  prevented: e.defaultPrevented,
}));
window.addEventListener("keydown", (e) => window.__selfTestKeys.push(e.key));
const field = document.createElement("input");
field.setAttribute("aria-label", "self-test field");
field.style.cssText = "position:fixed;left:600px;top:8px;width:200px;height:24px;z-index:99";
document.body.appendChild(field);
document.activeElement?.blur?.();
const corner = document.elementFromPoint(4, innerHeight - 4);
return JSON.stringify({ corner: corner ? corner.tagName : null, height: innerHeight });
)js";

// Waits until the page has seen `count` contextmenu events, and answers them.
constexpr const char* kMenuWaitStep = R"js(
for (let i = 0; i < 600 && window.__selfTestMenus.length < count; i++)
  await new Promise((r) => setTimeout(r, 100));
return JSON.stringify(window.__selfTestMenus);
)js";

// After the reload attempts: whether this is still the same document, and the keys it was given
// once it has been given `keys` of them (the web view hands a key over only when the page is
// done with the one before).
constexpr const char* kDocumentStep = R"js(
for (let i = 0; i < 600 && window.__selfTestKeys.length < keys; i++)
  await new Promise((r) => setTimeout(r, 100));
return JSON.stringify({ same: window.__selfTestDocument === true, keys: window.__selfTestKeys,
                        rendered: !!document.getElementById("root")?.firstElementChild });
)js";

// The empty corner of the page that is right-clicked: below every screen's content.
constexpr double kCornerInset = 4;
// The text field the setup step adds, at its centre.
constexpr double kFieldX = 700;
constexpr double kFieldY = 20;

using Json = nlohmann::json;

// The member, or null when `json` is no object or lacks it (a const json's operator[] may not be
// asked for a missing key).
const Json& member(const Json& json, const char* key) {
  static const Json kNull;
  if (!json.is_object()) return kNull;
  const auto found = json.find(key);
  return found == json.end() ? kNull : *found;
}

class SelfTest {
 public:
  SelfTest(Shell& shell, std::function<void()> send_event, std::filesystem::path screenshot,
           bool& passed)
      : shell_(shell),
        send_event_(std::move(send_event)),
        screenshot_(std::move(screenshot)),
        passed_(passed) {}

  void start() {
    // Page errors (a refused load, a policy report) end up in the test's output.
    webkit_settings_set_enable_write_console_messages_to_stdout(
        webkit_web_view_get_settings(shell_.view()), TRUE);
    g_signal_connect(shell_.view(), "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(shell_.view(), "load-failed", G_CALLBACK(on_load_failed), this);
    timeout_ = g_timeout_add_seconds(kOverallTimeoutSeconds, on_timeout, this);
  }

 private:
  using Next = void (SelfTest::*)(const Json&);

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* test = static_cast<SelfTest*>(self);
    if (event == WEBKIT_LOAD_STARTED && test->started_) ++test->loads_after_start_;
    if (event != WEBKIT_LOAD_FINISHED || test->started_) return;
    test->started_ = true;
    test->loaded_at_ = std::chrono::steady_clock::now();
    test->run(kPageStep, &SelfTest::after_page);
  }
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) {
    static_cast<SelfTest*>(self)->check("page loads", false,
                                        std::string(uri) + ": " + error->message);
    static_cast<SelfTest*>(self)->finish();
    return FALSE;
  }
  static gboolean on_timeout(gpointer self) {
    auto* test = static_cast<SelfTest*>(self);
    test->timeout_ = 0;
    test->check("finishes in time", false,
                "gave up after " + std::to_string(kOverallTimeoutSeconds) + " s");
    test->finish();
    return G_SOURCE_REMOVE;
  }

  struct Call {
    SelfTest* test;
    Next next;
  };

  void run(const char* body, Next next, GVariant* arguments = nullptr) {
    webkit_web_view_call_async_javascript_function(shell_.view(), body, -1, arguments, nullptr,
                                                   nullptr, nullptr, on_result,
                                                   new Call{this, next});
  }

  static void on_result(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    Json parsed;
    if (value == nullptr) {
      call->test->check("page script runs", false, error ? error->message : "no value");
      g_clear_error(&error);
      call->test->finish();
      return;
    }
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      parsed = Json::parse(text, nullptr, false);
      g_free(text);
    }
    g_object_unref(value);
    (call->test->*call->next)(parsed);
  }

  void after_page(const Json& page) {
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(shell_.view()));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(shell_.view()));
    check("window opens at 1200 x 800", width == 1200 && height == 800,
          std::to_string(width) + " x " + std::to_string(height));
    const bool ours = page.is_object() && page.value("href", "").starts_with("tamblorix://app/");
    check("page served through the application scheme", ours, page.dump());
    check("page rendered into #root", page.is_object() && page.value("rendered", false),
          page.dump());
    check("stylesheet applied", member(page, "styles").is_number() && member(page, "styles") > 0,
          page.dump());
    check("index.html repeats the policy",
          member(page, "policy").is_string() &&
              member(page, "policy").get<std::string>().find("default-src 'self'") !=
                  std::string::npos,
          page.dump());
    check("bridge present", page.is_object() && page.value("bridge", "") == "function",
          page.dump());
    run(kCommandStep, &SelfTest::after_command);
  }

  void after_command(const Json& answer) {
    const Json& status = member(answer, "ok");
    check("drive_status answered through the bridge",
          member(status, "exists").is_boolean() && member(status, "unlocked").is_boolean(),
          answer.dump());
    run(kListenStep, &SelfTest::after_listen);
  }

  void after_listen(const Json& listener) {
    const bool ok = listener.is_number_unsigned();
    check("event listener registered", ok, listener.dump());
    listener_ = ok ? listener.get<std::uint64_t>() : 0;
    send_event_();
    run(kEventStep, &SelfTest::after_event);
  }

  void after_event(const Json& event) {
    const bool ok = event.is_object() && event.value("event", "") == "lock://state" &&
                    member(event, "id") == listener_ && member(event, "payload").is_object() &&
                    member(event, "payload").value("unlocked", true) == false;
    check("event from the core reached the page", ok, event.dump());
    run(kPolicyStep, &SelfTest::after_policy);
  }

  void after_policy(const Json& outcome) {
    const auto has = [&](std::string_view prefix) {
      if (!member(outcome, "violations").is_array()) return false;
      for (const auto& directive : member(outcome, "violations")) {
        if (directive.is_string() && directive.get<std::string>().starts_with(prefix)) return true;
      }
      return false;
    };
    check("inline script refused by the policy",
          outcome.is_object() && outcome.value("inlineRan", true) == false && has("script-src"),
          outcome.dump());
    check("fetch to another origin refused by the policy",
          outcome.is_object() && outcome.value("fetchRefused", false) && has("connect-src"),
          outcome.dump());
    run(kRefusalStep, &SelfTest::after_refusals);
  }

  void after_refusals(const Json& outcome) {
    bool refused = member(outcome, "refusals").is_array();
    for (const auto& answer : member(outcome, "refusals")) {
      refused =
          refused && answer.is_string() && answer.get<std::string>().ends_with(" not allowed");
    }
    check("ungranted plugin commands refused", refused, outcome.dump());
    check("navigation away from the page refused", member(outcome, "stayed") == true,
          outcome.dump());
    start_dialog();
  }

  // The page asks for a save dialog; a timer plays the user, who accepts the proposed name.
  void start_dialog() {
    const std::filesystem::path folder = std::filesystem::path(g_get_home_dir()) / "exports";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    chosen_ = folder / "quarterly-salaries.ods";
    ask_save(chosen_, &SelfTest::after_dialog);
  }

  void ask_save(const std::filesystem::path& path, Next next) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "path", "s", path.c_str());
    dialog_timer_ = g_timeout_add(100, answer_dialog, this);
    run(kDialogStep, next, g_variant_dict_end(&arguments));
  }

  void stop_answering() {
    if (dialog_timer_ != 0) g_source_remove(dialog_timer_);
    dialog_timer_ = 0;
  }

  static Json saved(const std::filesystem::path& path, bool replace) {
    return Json{{"path", path.string()}, {"replace", replace}};
  }

  // Accepts the dialog as soon as it shows; it takes the answer only once it has loaded its
  // folder and ignores it until then, so the timer keeps answering until the page has its path.
  // The question whether to replace an existing file is a message dialog over the chooser; it
  // is answered first ("Replace"), as the chooser waits for it.
  static gboolean answer_dialog(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    const auto answer = [windows](bool (*kind)(gpointer)) {
      bool answered = false;
      for (GList* it = windows; it != nullptr; it = it->next) {
        if (kind(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
          gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_ACCEPT);
          answered = true;
        }
      }
      return answered;
    };
    if (!answer([](gpointer w) -> bool { return GTK_IS_MESSAGE_DIALOG(w); })) {
      answer([](gpointer w) -> bool { return GTK_IS_FILE_CHOOSER_DIALOG(w); });
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }

  void after_dialog(const Json& outcome) {
    stop_answering();
    check("save dialog answers the chosen path, replacing nothing",
          member(outcome, "chosen") == saved(chosen_, false), outcome.dump());
    g_timeout_add(kRecentSettleMs, after_settling, this);
  }

  // An existing file chosen in the save dialog: GTK asks whether to replace it, the user says
  // yes, and only then does the answer allow writing over it.
  void start_replace() {
    existing_ = chosen_.parent_path() / "already-there.ods";
    std::ofstream(existing_) << "the user's own file\n";
    ask_save(existing_, &SelfTest::after_replace);
  }

  void after_replace(const Json& outcome) {
    stop_answering();
    check("save dialog says a confirmed replace",
          member(outcome, "chosen") == saved(existing_, true), outcome.dump());
    start_menus();
  }

  void start_menus() {
    // The browser menu WebKit would show: this handler runs only when the shell's own one let it
    // through. It records the menu's actions and shows nothing.
    g_signal_connect(shell_.view(), "context-menu", G_CALLBACK(on_browser_menu), this);
    run(kMenuSetupStep, &SelfTest::after_menu_setup);
  }

  static gboolean on_browser_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self) {
    auto* test = static_cast<SelfTest*>(self);
    std::vector<int> actions;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      if (!webkit_context_menu_item_is_separator(item)) {
        actions.push_back(webkit_context_menu_item_get_stock_action(item));
      }
    }
    test->browser_menus_.push_back(std::move(actions));
    return TRUE;
  }

  void wait_menus(int count, Next next) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "count", "i", count);
    run(kMenuWaitStep, next, g_variant_dict_end(&arguments));
  }

  static bool prevented(const Json& menus, std::size_t index) {
    return menus.is_array() && menus.size() > index && member(menus[index], "prevented") == true;
  }

  void after_menu_setup(const Json& page) {
    check("an empty corner to right-click", member(page, "height").is_number(), page.dump());
    const double height =
        member(page, "height").is_number() ? member(page, "height").get<double>() : 800.0;
    right_click(GTK_WIDGET(shell_.view()), kCornerInset, height - kCornerInset);
    wait_menus(1, &SelfTest::after_corner_menu);
  }

  void after_corner_menu(const Json& menus) {
    check("a right-click on an empty area shows no browser menu",
          prevented(menus, 0) && browser_menus_.empty(), menus.dump());
    gtk_widget_grab_focus(GTK_WIDGET(shell_.view()));
    press_key(GTK_WIDGET(shell_.view()), GDK_KEY_Menu);
    wait_menus(2, &SelfTest::after_key_menu);
  }

  void after_key_menu(const Json& menus) {
    check("the menu key shows no browser menu", prevented(menus, 1) && browser_menus_.empty(),
          menus.dump());
    right_click(GTK_WIDGET(shell_.view()), kFieldX, kFieldY);
    wait_menus(3, &SelfTest::after_field_menu);
  }

  // In a text field WebKit's menu stays, with its editing actions only.
  void after_field_menu(const Json& menus) {
    const bool shown = browser_menus_.size() == 1 && !browser_menus_.front().empty();
    bool editing_only = shown;
    for (const int action : shown ? browser_menus_.front() : std::vector<int>{}) {
      editing_only = editing_only && action != WEBKIT_CONTEXT_MENU_ACTION_GO_BACK &&
                     action != WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD &&
                     action != WEBKIT_CONTEXT_MENU_ACTION_STOP &&
                     action != WEBKIT_CONTEXT_MENU_ACTION_RELOAD &&
                     action != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT;
    }
    std::string actions;
    for (const auto& menu : browser_menus_) {
      for (const int action : menu) actions += std::to_string(action) + " ";
      actions += "| ";
    }
    check("a text field's menu keeps its editing actions only",
          menus.is_array() && menus.size() == 3 && !prevented(menus, 2) && editing_only,
          menus.dump() + " actions " + actions);
    start_reloads();
  }

  // Reload as the context menu's item would (WebKit's own reload) and by the keys a browser
  // reloads with; the page must stay the same document.
  void start_reloads() {
    reload_hook_ = g_signal_add_emission_hook(
        g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, on_decide_policy, this, nullptr);
    auto* view = GTK_WIDGET(shell_.view());
    gtk_widget_grab_focus(view);
    press_key(view, GDK_KEY_F5);
    press_key(view, GDK_KEY_r, GDK_CONTROL_MASK);
    press_key(view, GDK_KEY_R, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    webkit_web_view_reload(shell_.view());
    wait_reload_asked();
  }

  static gboolean on_decide_policy(GSignalInvocationHint*, guint count, const GValue* values,
                                   gpointer self) {
    if (count < 3) return TRUE;
    if (static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2])) !=
        WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return TRUE;
    }
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(decision);
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD) {
      ++static_cast<SelfTest*>(self)->reloads_asked_;
    }
    return TRUE;  // keep the hook
  }

  // The reload's policy question reaches the window in its own time; each page round trip lets
  // it arrive, and its answer comes before the answer of a script sent after it.
  void wait_reload_asked(const Json& = nullptr) {
    if (reloads_asked_ > 0 || ++reload_waits_ > 600) {
      // The menu key before, then the three reload keys.
      document_step(4, &SelfTest::after_reloads);
      return;
    }
    document_step(0, &SelfTest::wait_reload_asked);
  }

  void document_step(int keys, Next next) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "keys", "i", keys);
    run(kDocumentStep, next, g_variant_dict_end(&arguments));
  }

  void after_reloads(const Json& page) {
    g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW),
                                  reload_hook_);
    const auto& keys = member(page, "keys");
    const bool keys_seen = keys == Json{"ContextMenu", "F5", "r", "R"};
    check(
        "no reload: the keys reach the page, the reload is refused, the document stays",
        reloads_asked_ > 0 && loads_after_start_ == 0 && keys_seen && member(page, "same") == true,
        page.dump() + " reloads asked " + std::to_string(reloads_asked_) + ", loads " +
            std::to_string(loads_after_start_));
    // The rest of the minute, then the page must still be this document, rendered.
    const auto ran = std::chrono::steady_clock::now() - loaded_at_;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kRunFor - ran);
    g_timeout_add(static_cast<guint>(std::max<std::int64_t>(left.count(), 0)), after_minute, this);
  }

  static gboolean after_minute(gpointer self) {
    static_cast<SelfTest*>(self)->document_step(0, &SelfTest::after_run);
    return G_SOURCE_REMOVE;
  }

  void after_run(const Json& page) {
    check("the window runs a minute, its page the same document",
          member(page, "same") == true && member(page, "rendered") == true, page.dump());
    after_checks();
  }

  static gboolean after_settling(gpointer self) {
    auto* test = static_cast<SelfTest*>(self);
    char* uri = g_filename_to_uri(test->chosen_.c_str(), nullptr, nullptr);
    const bool listed =
        uri != nullptr && gtk_recent_manager_has_item(gtk_recent_manager_get_default(), uri);
    g_free(uri);
    test->check("the chosen file stays out of the recent files", !listed,
                test->chosen_.string() + " is listed");
    test->start_replace();
    return G_SOURCE_REMOVE;
  }

  void after_checks() {
    if (screenshot_.empty()) {
      finish();
      return;
    }
    webkit_web_view_get_snapshot(shell_.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, this);
  }

  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self) {
    auto* test = static_cast<SelfTest*>(self);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    bool written = false;
    std::string detail = test->screenshot_.string();
    if (surface != nullptr) {
      written =
          cairo_surface_write_to_png(surface, test->screenshot_.c_str()) == CAIRO_STATUS_SUCCESS;
      cairo_surface_destroy(surface);
    } else if (error != nullptr) {
      detail += ": ";
      detail += error->message;
      g_clear_error(&error);
    }
    test->check("screenshot written", written, detail);
    test->finish();
  }

  void check(const std::string& name, bool ok, const std::string& detail) {
    std::printf("self-test: %s: %s", name.c_str(), ok ? "ok\n" : "FAILED ");
    if (!ok) std::printf("(%s)\n", detail.c_str());
    std::fflush(stdout);
    failures_ += ok ? 0 : 1;
    ++checks_;
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    if (timeout_ != 0) g_source_remove(timeout_);
    passed_ = failures_ == 0 && checks_ > 0;
    std::printf("self-test: %s (%d of %d checks failed)\n", passed_ ? "passed" : "FAILED",
                failures_, checks_);
    gtk_main_quit();
  }

  Shell& shell_;
  std::function<void()> send_event_;
  std::filesystem::path screenshot_;
  bool& passed_;
  bool started_ = false;
  bool finished_ = false;
  guint timeout_ = 0;
  int failures_ = 0;
  int checks_ = 0;
  std::uint64_t listener_ = 0;
  std::filesystem::path chosen_;
  std::filesystem::path existing_;
  guint dialog_timer_ = 0;
  std::chrono::steady_clock::time_point loaded_at_;
  std::vector<std::vector<int>> browser_menus_;
  gulong reload_hook_ = 0;
  int reloads_asked_ = 0;
  int reload_waits_ = 0;
  int loads_after_start_ = 0;
};

}  // namespace

void start_self_test(Shell& shell, std::function<void()> send_event,
                     std::filesystem::path screenshot, bool& passed) {
  // Lives until the process ends: callbacks may still arrive after the loop has quit.
  auto* test = new SelfTest(shell, std::move(send_event), std::move(screenshot), passed);
  test->start();
}

}  // namespace tamblorix::app::window
