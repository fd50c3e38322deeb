#pragma once

// What every bridge between a page and the dispatcher shares (the window's, and the test bridge
// that serves the page to a browser): the page's window.__TX_IPC__ around a transport, the
// tagged text that carries each answer, and the arguments and messages of the event commands.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/app/dispatch.hpp"
#include "tamblorix/app/ipc_json.hpp"

namespace tamblorix::app::ipc {

// Every answer travels as one text: a tag letter and a body. "R" a result (JSON), "E" an error
// report (JSON object), "T" the shell's plain-text refusal. The page's script turns the last two
// into rejections, so the page sees a report object or a text, never a wrapper.
[[nodiscard]] char reply_tag(dispatch::Answer::Kind kind);
[[nodiscard]] std::string tagged(char tag, std::string_view body);

// The script that defines window.__TX_IPC__ (invoke, registerCallback, unregisterCallback), once
// per page. `transport` are statements that define `send`, a function from a message {cmd, args}
// to a promise of the tagged answer text, and whatever else the events need. `events` are
// statements run once after them, with `deliver(handler, event)` in scope, which hands an event
// {event, id, payload} to the callback registered as `handler`.
[[nodiscard]] std::string bridge_script(std::string_view transport, std::string_view events);

struct Listen {
  std::string event;
  std::uint32_t handler = 0;
};

// The arguments of "plugin:event|listen": {event, handler}, a valid event name and a callback
// number within 32 bits; nothing otherwise.
[[nodiscard]] std::optional<Listen> read_listen(const Json& args);

// The eventId of "plugin:event|unlisten"; nothing when it is missing or not an unsigned number.
// An id beyond 32 bits names no listener.
[[nodiscard]] std::optional<std::uint64_t> read_unlisten(const Json& args);

// A call of the page, {"cmd": text, "args": object}: the command's name and its arguments.
struct Call {
  std::string command;
  Json args;
};

// The call a parsed message holds, its arguments moved out of it; nothing when it has not that
// shape.
[[nodiscard]] std::optional<Call> read_call(Json& message);

// The event as the callback receives it, {"event", "id", "payload"}, as JSON text. REQUIRES:
// `name` passed events::valid_event_name and `payload` is JSON text of our own serialiser, so
// both stand inside the text as they are.
[[nodiscard]] std::string event_message(std::string_view name, std::uint32_t listener,
                                        std::string_view payload);

}  // namespace tamblorix::app::ipc
