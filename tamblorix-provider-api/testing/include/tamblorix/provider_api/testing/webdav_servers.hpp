#pragma once

// Real WebDAV servers for the tests: Apache 2.4 with mod_dav_fs, lighttpd with mod_webdav, nginx
// with its dav module and dav-ext, and `rclone serve webdav`, each started on 127.0.0.1 on a
// free port from a private configuration in a temporary folder, with HTTP Basic
// authentication.
//
// The fixture starts the server as a foreground child process, so it owns exactly that pid; the
// child gets SIGTERM when the starting thread dies, so a test that is killed leaves no server
// behind. The destructor stops the server and removes the folder.
//
// A server must be started and released on the same thread (the parent-death signal follows the
// thread that forked), in practice the test's main thread.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tamblorix/base/testing/child_process.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::provider_api::test {

enum class DavServerKind { kApache, kLighttpd, kNginx, kRclone };

std::string_view to_string(DavServerKind kind);
// Names the kind in test output.
void PrintTo(DavServerKind kind, std::ostream* os);

// One answer of DavServer::request.
struct DavReply {
  long status = 0;
  std::string body;
};

class DavServer {
 public:
  // Starts a server and waits until it answers HTTP. The error names what failed and carries the
  // server's own log.
  static std::expected<std::unique_ptr<DavServer>, std::string> start(DavServerKind kind);

  ~DavServer();
  DavServer(const DavServer&) = delete;
  DavServer& operator=(const DavServer&) = delete;

  [[nodiscard]] DavServerKind kind() const { return kind_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // -1 while no process runs.
  [[nodiscard]] pid_t pid() const { return process_ ? process_->pid() : -1; }
  // "http://127.0.0.1:<port>/dav/": the collection the server serves over WebDAV.
  [[nodiscard]] std::string base_url() const;
  [[nodiscard]] const std::string& username() const { return username_; }
  [[nodiscard]] const std::string& password() const { return password_; }
  // The folder behind base_url(), for tests that change the store behind a provider's back.
  [[nodiscard]] std::filesystem::path root() const { return folder_ / "root"; }

  // Sends one request to `path` (below the server, e.g. "/dav/a/") with the fixture's
  // credentials (unless `authenticate` is false). `headers` are "Name: value" lines.
  [[nodiscard]] std::expected<DavReply, std::string> request(std::string_view method,
                                                             std::string_view path,
                                                             std::vector<std::string> headers = {},
                                                             std::string_view body = {},
                                                             bool authenticate = true) const;

 private:
  explicit DavServer(DavServerKind kind);
  std::expected<void, std::string> prepare();
  std::expected<void, std::string> launch();
  std::expected<void, std::string> wait_until_answering();
  void stop();
  [[nodiscard]] std::string server_log() const;

  DavServerKind kind_;
  // Declared before the process, so that it is removed only after the server has stopped.
  base::testing::TempDir folder_;
  std::optional<base::testing::ChildProcess> process_;
  std::uint16_t port_ = 0;
  std::string username_ = "tamblorix";
  std::string password_;
};

}  // namespace tamblorix::provider_api::test
