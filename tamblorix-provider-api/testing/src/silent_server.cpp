/*
 * Listens on a loopback port and accepts connections but sends nothing on them, so a client is
 * left waiting for an answer. A background thread adds each accepted socket to a list under the
 * mutex, and the query methods read that list. The sockets stay open until the destructor runs.
 */
#include "tamblorix/provider_api/testing/silent_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tamblorix::provider_api::test {

using namespace std::chrono_literals;

std::expected<std::unique_ptr<SilentServer>, std::string> SilentServer::start() {
  std::unique_ptr<SilentServer> server(new SilentServer());
  server->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listener_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(server->listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(server->listener_, 8) != 0 ||
      ::getsockname(server->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(std::string("no loopback listener: ") + std::strerror(errno));
  }
  server->port_ = ntohs(address.sin_port);
  SilentServer* self = server.get();
  server->thread_ = std::thread([self] {
    for (;;) {
      const int fd = ::accept4(self->listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;  // the listener was shut down
      std::lock_guard lock(self->mutex_);
      self->accepted_.push_back(fd);
    }
  });
  return server;
}

SilentServer::~SilentServer() {
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accepting thread
  // The thread must end before the descriptors are closed, as it uses the listener and appends to
  // accepted_. After the join the list needs no lock.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  for (const int fd : accepted_) ::close(fd);
}

std::string SilentServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/dav/";
}

std::size_t SilentServer::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_.size();
}

bool SilentServer::wait_for_connection(std::size_t count) const {
  // 3000 rounds of 10 ms give about 30 seconds.
  for (int i = 0; i < 3000; ++i) {
    if (connections() >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

bool SilentServer::all_closed_by_client() const {
  std::lock_guard lock(mutex_);
  for (const int fd : accepted_) {
    for (;;) {
      // Data the client sent is read and dropped until recv reports the end or an error. Ten
      // seconds without either gives false.
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, 10'000) != 1) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
    }
  }
  return true;
}

}  // namespace tamblorix::provider_api::test
