#include "tamblorix/base/testing/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tamblorix::base::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The socket calls expect port and address in network byte order.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::uint16_t unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname() then writes the chosen port into the same
  // structure.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (!bound) {
    std::perror("binding a loopback port");
    std::abort();
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

std::optional<std::string> first_answer_line(std::uint16_t port, std::string_view request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const sockaddr_in address = loopback(port);
  // The limit applies to each send and recv; on Linux the send timeout bounds connect() as well.
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::optional<std::string> line;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    std::string answer;
    char buffer[512];
    ssize_t n = 0;
    // The whole answer is searched after each read, because "\r" may end one read and "\n" start
    // the next.
    while (answer.find("\r\n") == std::string::npos &&
           (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    // Searched again, as the loop also ends when the server closes or a read times out.
    if (const auto end = answer.find("\r\n"); end != std::string::npos) {
      line = answer.substr(0, end);
    }
  }
  ::close(fd);
  return line;
}

bool answers_http(std::uint16_t port, std::string_view path) {
  const auto line =
      first_answer_line(port, "GET " + std::string(path) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // Any 1.x status line will do: "HTTP/1.1 404 Not Found" gives true.
  return line && line->starts_with("HTTP/1.");
}

}  // namespace tamblorix::base::testing
