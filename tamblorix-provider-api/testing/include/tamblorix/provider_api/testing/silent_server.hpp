#pragma once

// SilentServer: accepts connections on 127.0.0.1 and never reads or writes, so every request sent
// to it stays in flight until its client gives up. The tests of pause and cancel use it to hold a
// provider request open (a WebDAV provider at url() with the loopback-http switch).
//
// Thread use: the accessors may be called from any thread while the accepting thread runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamblorix::provider_api::test {

class SilentServer {
 public:
  // Listens on a free loopback port; the error names the call that failed.
  static std::expected<std::unique_ptr<SilentServer>, std::string> start();

  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "http://127.0.0.1:<port>/dav/".
  [[nodiscard]] std::string url() const;

  // Waits (up to a generous bound) until `count` connections in all have come in.
  [[nodiscard]] bool wait_for_connection(std::size_t count = 1) const;
  // The connections that have come in so far.
  [[nodiscard]] std::size_t connections() const;

  // Whether the client has closed every connection: the request bytes it sent are read and
  // dropped until the end of the stream.
  [[nodiscard]] bool all_closed_by_client() const;

 private:
  SilentServer() = default;

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<int> accepted_;
};

}  // namespace tamblorix::provider_api::test
