#pragma once

// What the test bridge changes of the page the window embeds, and which requests it answers.
// The page keeps its own content security policy, with one addition: the bridge's loopback origin
// may be reached by fetch, as the shell's plain-HTTP IPC origin may be in the window. The bridge
// script is a same-origin script file, so the policy's ban on inline scripts stays whole.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/app/ipc_json.hpp"

namespace tamblorix::app::test_bridge {

// Where the injected script is served, and the two calls it makes.
inline constexpr std::string_view kScriptPath = "/__tx/bridge.js";
inline constexpr std::string_view kInvokePath = "/__tx/invoke";
inline constexpr std::string_view kEventsPath = "/__tx/events";
// The test driver's call: {"page", "paths", "replace"?} makes the next file dialog answer as if
// the user had chosen `paths` (an empty list: cancelled) and, with "replace" true, had confirmed
// replacing the chosen file should a save dialog ask. Answers queue, each used once, in order.
inline constexpr std::string_view kDialogPath = "/__tx/dialog";

// window.__TX_IPC__ with the window's shape (invoke, registerCallback, unregisterCallback;
// callbacks get {event, id, payload}), carried over fetch to this bridge, each call with the
// token that the page's own address carries (?token=...).
[[nodiscard]] const std::string& bridge_script();

// "http://127.0.0.1:<port>"
[[nodiscard]] std::string loopback_origin(unsigned short port);

// The policy with `origin` added to its connect-src; nothing when it has no connect-src.
[[nodiscard]] std::optional<std::string> widen_policy(std::string_view policy,
                                                      std::string_view origin);

// The built index.html with the bridge script loaded before the main module and its policy
// element widened; nothing when the page lacks either (a page this bridge does not know).
[[nodiscard]] std::optional<std::string> bridge_page(std::string_view html,
                                                     std::string_view origin);

// What a test scripts the user to do in the next file dialog.
struct ScriptedChoice {
  std::vector<std::string> paths;  // none: cancelled
  bool confirms_replace = false;   // answers yes when a save dialog asks to replace a file

  friend bool operator==(const ScriptedChoice&, const ScriptedChoice&) = default;
};

// What the window answers a "plugin:dialog|open" / "plugin:dialog|save" call with `options` when
// the user made `choice`: null when cancelled; for an open dialog that allows several, the list;
// for a save dialog {path, replace}, replace true only when the first path names an existing
// file, the dialog was allowed to ask (its option replace is not false) and the user confirmed;
// otherwise the first path.
[[nodiscard]] nlohmann::json dialog_reply(std::string_view command, const nlohmann::json& options,
                                          const ScriptedChoice& choice);

// A scripted dialog answer: "paths" a list of texts and "replace" an optional boolean; nothing
// when it is anything else.
[[nodiscard]] std::optional<ScriptedChoice> scripted_choice(const ipc::Json& message);

// Whether a call carries the bridge's token (in the X-Tx-Token header). Every call must: the
// loopback port is open to every user of the machine, who can set Host and Origin at will; only
// the run that started the bridge has read the token it printed. Compared in constant time.
[[nodiscard]] bool token_matches(std::optional<std::string_view> given, std::string_view token);

// A request is the page's own when its Host names exactly the bridge's loopback address (no
// other name resolves to it by accident or by rebinding) and its Origin, when it sends one, is
// the bridge's. Calls of the bridge (`needs_origin`) must send it: a browser always does for a
// POST, so a request without one came from elsewhere.
[[nodiscard]] bool own_request(std::optional<std::string_view> host,
                               std::optional<std::string_view> origin, std::string_view own_origin,
                               bool needs_origin);

}  // namespace tamblorix::app::test_bridge
