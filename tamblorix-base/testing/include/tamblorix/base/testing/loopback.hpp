#pragma once

// Loopback helpers for the fixtures that start servers on 127.0.0.1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamblorix::base::testing {

// A port on 127.0.0.1 on which nothing listened when asked: bound with port 0, then closed.
// Another process may take it before the caller binds it, so a fixture retries a server that
// fails to bind; a server that can pick a free port itself and tell it should be left to.
// Aborts when no loopback socket can be bound at all.
[[nodiscard]] std::uint16_t unused_loopback_port();

// Sends `request` to 127.0.0.1:port and returns the first line of the answer without its CRLF;
// nothing when no connection is made or no whole line comes within 5 s.
[[nodiscard]] std::optional<std::string> first_answer_line(std::uint16_t port,
                                                           std::string_view request);

// Whether an HTTP server answers "GET <path>" on the port with a status line, whatever status.
[[nodiscard]] bool answers_http(std::uint16_t port, std::string_view path = "/");

}  // namespace tamblorix::base::testing
