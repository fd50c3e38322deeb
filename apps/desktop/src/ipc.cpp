/*
 * Builds and reads the text exchanged between the page's script and the native side. The bridge
 * script offers invoke and a callback registry; a reply is one tag character followed by its body,
 * and invoke returns or throws according to the tag. The readers check the shape of incoming JSON
 * and give nothing when it does not fit.
 */
#include "tamblorix/app/ipc.hpp"

#include "tamblorix/app/events.hpp"

namespace tamblorix::app::ipc {

// The letters have to agree with invoke in bridge_script(), which parses R and E bodies as JSON
// and throws any other body as plain text.
char reply_tag(dispatch::Answer::Kind kind) {
  switch (kind) {
    case dispatch::Answer::Kind::kResult:
      return 'R';
    case dispatch::Answer::Kind::kError:
      return 'E';
    case dispatch::Answer::Kind::kRefusal:
      return 'T';
  }
  return 'T';
}

std::string tagged(char tag, std::string_view body) {
  std::string text(1, tag);
  text.append(body);
  return text;
}

// Both arguments are pasted verbatim into one function scope: transport has to define send,
// returning a promise of the reply text, and events can call deliver. Running the script again in
// the same window does nothing.
std::string bridge_script(std::string_view transport, std::string_view events) {
  std::string script = R"js((() => {
  if (window.__TX_IPC__) return;
  const callbacks = new Map();
  let nextCallback = 1;
)js";
  script.append(transport).append(R"js(
  const invoke = (command, args) =>
    send({ cmd: String(command), args: args ?? {} }).then((reply) => {
      const tag = reply[0];
      const body = reply.slice(1);
      if (tag === "R") return JSON.parse(body);
      if (tag === "E") throw JSON.parse(body);
      throw body;
    });
  const deliver = (id, event) => {
    const callback = callbacks.get(id);
    if (callback) callback(event);
  };
)js");
  script.append(events).append(R"js(
  Object.defineProperty(window, "__TX_IPC__", {
    value: Object.freeze({
      invoke,
      registerCallback(callback) {
        const id = nextCallback++;
        callbacks.set(id, callback);
        return id;
      },
      unregisterCallback(id) {
        callbacks.delete(id);
      },
    }),
  });
})();
)js");
  return script;
}

std::optional<Listen> read_listen(const Json& args) {
  const auto event = text_member(args, "event");
  const auto handler = args.is_object() ? args.find("handler") : args.end();
  // The range test guards the narrowing below: 4294967296 is refused, where the conversion would
  // give 0.
  if (!event || !events::valid_event_name(*event) || handler == args.end() ||
      !handler->is_number_unsigned() || handler->get<std::uint64_t>() > UINT32_MAX) {
    return std::nullopt;
  }
  return Listen{*event, handler->get<std::uint32_t>()};
}

std::optional<std::uint64_t> read_unlisten(const Json& args) {
  const auto id = args.is_object() ? args.find("eventId") : args.end();
  if (id == args.end() || !id->is_number_unsigned()) return std::nullopt;
  return id->get<std::uint64_t>();
}

std::optional<Call> read_call(Json& message) {
  auto command = text_member(message, "cmd");
  const auto args = message.is_object() ? message.find("args") : message.end();
  if (!command || args == message.end() || !args->is_object()) return std::nullopt;
  // Moves the arguments out, so message no longer holds them after a successful call.
  return Call{std::move(*command), std::move(*args)};
}

// Nothing is escaped here: the name must be free of quotes and backslashes, and the payload must
// already be JSON. Name "a", listener 7 and payload "null" give
// {"event":"a","id":7,"payload":null}.
std::string event_message(std::string_view name, std::uint32_t listener, std::string_view payload) {
  std::string message = "{\"event\":\"";
  message.append(name).append("\",\"id\":").append(std::to_string(listener));
  message.append(",\"payload\":").append(payload).append("}");
  return message;
}

}  // namespace tamblorix::app::ipc
