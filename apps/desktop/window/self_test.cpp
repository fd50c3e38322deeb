#include "self_test.hpp"

#include <cairo.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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
    if (event != WEBKIT_LOAD_FINISHED || test->started_) return;
    test->started_ = true;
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
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "path", "s", chosen_.c_str());
    dialog_timer_ = g_timeout_add(100, answer_dialog, this);
    run(kDialogStep, &SelfTest::after_dialog, g_variant_dict_end(&arguments));
  }

  // Accepts the dialog as soon as it shows; it takes the answer only once it has loaded its
  // folder and ignores it until then, so the timer keeps answering until the page has its path.
  static gboolean answer_dialog(gpointer) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_ACCEPT);
      }
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }

  void after_dialog(const Json& outcome) {
    if (dialog_timer_ != 0) g_source_remove(dialog_timer_);
    dialog_timer_ = 0;
    check("save dialog answers the chosen path", member(outcome, "chosen") == chosen_.string(),
          outcome.dump());
    g_timeout_add(kRecentSettleMs, after_settling, this);
  }

  static gboolean after_settling(gpointer self) {
    auto* test = static_cast<SelfTest*>(self);
    char* uri = g_filename_to_uri(test->chosen_.c_str(), nullptr, nullptr);
    const bool listed =
        uri != nullptr && gtk_recent_manager_has_item(gtk_recent_manager_get_default(), uri);
    g_free(uri);
    test->check("the chosen file stays out of the recent files", !listed,
                test->chosen_.string() + " is listed");
    test->after_checks();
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
  guint dialog_timer_ = 0;
};

}  // namespace

void start_self_test(Shell& shell, std::function<void()> send_event,
                     std::filesystem::path screenshot, bool& passed) {
  // Lives until the process ends: callbacks may still arrive after the loop has quit.
  auto* test = new SelfTest(shell, std::move(send_event), std::move(screenshot), passed);
  test->start();
}

}  // namespace tamblorix::app::window
