/*
 * Turns the built index.html into the page the bridge serves, and holds the request checks and the
 * dialog answers the bridge gives. bridge_page adds an origin, in the form loopback_origin builds,
 * to the page's policy through widen_policy and puts a script tag for kScriptPath ahead of the
 * main module. scripted_choice parses what a test driver sends, and dialog_reply turns such a
 * choice into a dialog's result. Apart from the script text, built once on first use, nothing here
 * keeps state between calls.
 */
#include "page.hpp"

#include <sodium.h>

#include <filesystem>

#include "tamblorix/app/ipc.hpp"

namespace tamblorix::app::test_bridge {
namespace {

// Each page load has a token of its own: listeners and their deliveries belong to the page that
// made them, so a reloaded page, whose callback numbers start again at 1, never receives what its
// predecessor listened to. A refusal of the bridge itself (not its own origin) is a plain text,
// as the window's refusals are.
constexpr std::string_view kTransport = R"js(  const page = crypto.randomUUID();
  const token = new URLSearchParams(location.search).get("token") ?? "";
  const post = (path, body) =>
    fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Tx-Token": token },
      body: JSON.stringify({ page, ...body }),
    });
  const send = (message) =>
    post("/__tx/invoke", message).then(async (response) => {
      const reply = await response.text();
      return response.ok ? reply : `T${reply}`;
    });)js";

// Events: a long poll that the bridge answers as soon as it holds deliveries after `after`.
constexpr std::string_view kEvents = R"js(  (async () => {
    let after = 0;
    for (;;) {
      let batch = [];
      try {
        const response = await post("/__tx/events", { after });
        if (!response.ok) throw new Error(`events: ${response.status}`);
        batch = await response.json();
      } catch {
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
      for (const { seq, handler, message } of batch) {
        after = seq;
        deliver(handler, message);
      }
    }
  })();)js";

// Literal text searched for in the built page and its policy: another attribute order, quote style
// or letter case can make bridge_page return nothing.
constexpr std::string_view kConnectSrc = "connect-src";
constexpr std::string_view kPolicyElement = "http-equiv=\"Content-Security-Policy\"";
constexpr std::string_view kContent = "content=\"";
constexpr std::string_view kModuleScript = "<script type=\"module\"";

}  // namespace

const std::string& bridge_script() {
  static const std::string script = ipc::bridge_script(kTransport, kEvents);
  return script;
}

std::string loopback_origin(unsigned short port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

// Only a whole directive name counts, so a hit is checked on both sides, and the first whole one
// is widened at the end of its sources. With origin X, "connect-src ipc:; img-src a" becomes
// "connect-src ipc: X; img-src a".
std::optional<std::string> widen_policy(std::string_view policy, std::string_view origin) {
  for (std::size_t at = policy.find(kConnectSrc); at != std::string_view::npos;
       at = policy.find(kConnectSrc, at + 1)) {
    const std::size_t after = at + kConnectSrc.size();
    const bool starts = at == 0 || policy[at - 1] == ' ' || policy[at - 1] == ';';
    const bool ends = after == policy.size() || policy[after] == ' ' || policy[after] == ';';
    if (!starts || !ends) continue;
    std::size_t end = policy.find(';', after);
    if (end == std::string_view::npos) end = policy.size();
    std::string widened(policy.substr(0, end));
    widened.append(" ").append(origin).append(policy.substr(end));
    return widened;
  }
  return std::nullopt;
}

std::optional<std::string> bridge_page(std::string_view html, std::string_view origin) {
  const std::size_t element = html.find(kPolicyElement);
  if (element == std::string_view::npos) return std::nullopt;
  const std::size_t content = html.find(kContent, element);
  const std::size_t tag_end = html.find('>', element);
  // The content attribute must follow http-equiv within the same tag; one found past the closing
  // bracket belongs to another element.
  if (content == std::string_view::npos || content > tag_end) return std::nullopt;
  const std::size_t value = content + kContent.size();
  const std::size_t value_end = html.find('"', value);
  if (value_end == std::string_view::npos) return std::nullopt;
  const auto policy = widen_policy(html.substr(value, value_end - value), origin);
  // Searched from the policy onwards, because the page is rebuilt below from slices in order: up
  // to the value, from its closing quote to the module tag, and the rest.
  const std::size_t module = html.find(kModuleScript, value_end);
  if (!policy || module == std::string_view::npos) return std::nullopt;

  // A classic script runs before every module script, so the bridge exists when the page starts.
  std::string page(html.substr(0, value));
  page.append(*policy)
      .append(html.substr(value_end, module - value_end))
      .append("<script src=\"")
      .append(kScriptPath)
      .append("\"></script>\n    ")
      .append(html.substr(module));
  return page;
}

nlohmann::json dialog_reply(std::string_view command, const nlohmann::json& options,
                            const ScriptedChoice& choice) {
  const auto& paths = choice.paths;
  if (paths.empty()) return nullptr;
  // A missing option, or one that is not a boolean, counts as not given, so value_or sets the
  // default at each use: true for replace, false for multiple.
  const auto option = [&](const char* key) {
    const auto found = options.find(key);
    return found != options.end() && found->is_boolean() ? std::optional(found->get<bool>())
                                                         : std::nullopt;
  };
  if (command == "plugin:dialog|save") {
    std::error_code ignored;
    // This overload of exists does not throw on a file system error; a path that cannot be
    // examined counts as absent, so nothing is asked and replace stays false.
    const bool asked =
        option("replace").value_or(true) && std::filesystem::exists(paths.front(), ignored);
    return {{"path", paths.front()}, {"replace", asked && choice.confirms_replace}};
  }
  if (command == "plugin:dialog|open" && option("multiple").value_or(false)) return paths;
  return paths.front();
}

std::optional<ScriptedChoice> scripted_choice(const ipc::Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto paths = message.find("paths");
  if (paths == message.end() || !paths->is_array()) return std::nullopt;
  ScriptedChoice choice;
  for (const auto& path : *paths) {
    if (!path.is_string()) return std::nullopt;
    const auto& text = path.get_ref<const ipc::Text&>();
    choice.paths.emplace_back(text.data(), text.size());
  }
  // Left out, replace keeps the struct's default of false; null or a number is refused, not read
  // as false.
  const auto replace = message.find("replace");
  if (replace != message.end()) {
    if (!replace->is_boolean()) return std::nullopt;
    choice.confirms_replace = replace->get<bool>();
  }
  return choice;
}

bool token_matches(std::optional<std::string_view> given, std::string_view token) {
  // An empty token would let every call through: a bridge always has one.
  if (!given || token.empty() || given->size() != token.size()) return false;
  // sodium_memcmp reads token.size() bytes from both sides, so the length check above must come
  // first. Its running time does not tell where the bytes differ.
  return sodium_memcmp(given->data(), token.data(), token.size()) == 0;
}

bool own_request(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                 std::string_view own_origin, bool needs_origin) {
  constexpr std::string_view kScheme = "http://";
  if (!host || !own_origin.starts_with(kScheme) || *host != own_origin.substr(kScheme.size())) {
    return false;
  }
  // An Origin that was sent must match even when none is required; needs_origin decides only about
  // a missing one.
  if (!origin) return !needs_origin;
  return *origin == own_origin;
}

}  // namespace tamblorix::app::test_bridge
