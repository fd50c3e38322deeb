#pragma once

// The Node tools of the S3 tests, installed by scripts/setup into tests/s3rver/node_modules:
// - S3rverServer: the S3-compatible server s3rver, started on 127.0.0.1 with a port of its own
//   choosing and a fresh temporary folder, stopped with exactly the process that was started;
// - run_node: runs a script of that folder and returns what it printed.
//
// Thread use: start and release servers on the thread that runs the tests; the server process
// dies with the thread that started it, so a crashed test run leaves none.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/loopback.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::provider_api::test {

inline const std::filesystem::path& s3_tools_dir() {
  static const std::filesystem::path dir = TAMBLORIX_S3_TOOLS_DIR;
  return dir;
}

// Runs `node <tools dir>/<script> args...`; its standard output, or an error text when it could
// not start or did not exit with 0.
inline std::expected<std::string, std::string> run_node(const std::string& script,
                                                        std::vector<std::string> args) {
  std::vector<std::string> argv = {"node", (s3_tools_dir() / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = base::testing::run_to_end(std::move(argv));
  if (!out)
    return std::unexpected(script + " failed: " + out.error() + "; is ./scripts/setup done?");
  return out;
}

class S3rverServer {
 public:
  // s3rver's built-in account.
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecretKey = "S3RVER";

  // Starts a server holding the (empty) bucket `bucket` and waits until it answers.
  static std::expected<std::unique_ptr<S3rverServer>, std::string> start(
      const std::string& bucket = "bucket") {
    const std::filesystem::path script = s3_tools_dir() / "node_modules/s3rver/bin/s3rver.js";
    if (!std::filesystem::exists(script)) {
      return std::unexpected("s3rver is not installed; run ./scripts/setup");
    }
    std::unique_ptr<S3rverServer> server(new S3rverServer());
    const std::filesystem::path log = server->folder_ / "s3rver.log";
    // Port 0: s3rver binds a free port itself and prints it, so no other process can take it
    // between a probe and the bind.
    // s3rver encrypts listing continuation tokens with DES, which OpenSSL 3 keeps in its legacy
    // provider: without it every second page of a listing fails with a 500.
    auto process = base::testing::ChildProcess::spawn(
        {.argv = {"node", "--openssl-legacy-provider", script.string(), "-d",
                  (server->folder_ / "data").string(), "-a", "127.0.0.1", "-p", "0", "-s",
                  "--configure-bucket", bucket},
         .output = log});
    if (!process) return std::unexpected("s3rver: " + process.error());
    server->process_.emplace(std::move(*process));

    auto answering = server->process_->wait_until(
        [&] {
          if (!server->port_) server->port_ = listening_port(base::testing::read_file(log));
          return server->port_ && server->answers();
        },
        std::chrono::seconds(30));
    if (!answering) {
      return std::unexpected("s3rver " + answering.error() + ": " + base::testing::read_file(log));
    }
    return server;
  }

  S3rverServer(const S3rverServer&) = delete;
  S3rverServer& operator=(const S3rverServer&) = delete;

  // Stops exactly the process this object started, then removes its folder.
  ~S3rverServer() {
    if (process_) process_->stop(std::chrono::seconds(5));
  }

  // -1 once the process has been stopped.
  [[nodiscard]] pid_t pid() const { return process_->pid(); }
  [[nodiscard]] std::uint16_t port() const { return *port_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string endpoint() const {
    return "http://127.0.0.1:" + std::to_string(*port_);
  }

  // Whether the server answers an HTTP request with a status line.
  [[nodiscard]] bool answers() const { return base::testing::answers_http(*port_); }

 private:
  S3rverServer() = default;

  // From s3rver's start line "S3rver listening on 127.0.0.1:<port>".
  static std::optional<std::uint16_t> listening_port(const std::string& log) {
    const std::string marker = "S3rver listening on 127.0.0.1:";
    const auto at = log.find(marker);
    // Only a whole line counts: the digits may still be arriving.
    if (at == std::string::npos || log.find('\n', at) == std::string::npos) return std::nullopt;
    const int port = std::atoi(log.c_str() + at + marker.size());
    if (port <= 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }

  // Declared first, so that it is removed only after the process has stopped.
  base::testing::TempDir folder_{"s3rver"};
  std::optional<base::testing::ChildProcess> process_;
  std::optional<std::uint16_t> port_;
};

}  // namespace tamblorix::provider_api::test
