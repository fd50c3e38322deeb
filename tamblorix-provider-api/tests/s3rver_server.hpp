#pragma once

// The Node tools of the S3 tests, installed by scripts/setup into tests/s3rver/node_modules:
// - S3rverServer: the S3-compatible server s3rver, started on 127.0.0.1 with a port of its own
//   choosing and a fresh temporary folder, stopped with exactly the process that was started;
// - run_node: runs a script of that folder and returns what it printed.
//
// Thread use: start servers from the thread that runs the tests. The server process is told to
// die with the thread that started it (PR_SET_PDEATHSIG), so a crashed test run leaves none.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamblorix::provider_api::test {

inline const std::filesystem::path& s3_tools_dir() {
  static const std::filesystem::path dir = TAMBLORIX_S3_TOOLS_DIR;
  return dir;
}

namespace detail {

// The absolute path of `name` on PATH, looked up before fork so that the child only calls
// async-signal-safe functions.
inline std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// Forks and execs argv[0] with stdin from /dev/null and stdout to `stdout_fd`; the child dies
// with the calling thread. Returns the child's pid, or -1.
inline pid_t spawn(Argv& argv, int stdout_fd, int stderr_fd) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);  // the parent died before prctl took effect
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(stdout_fd, 1) < 0 ||
      ::dup2(stderr_fd, 2) < 0) {
    ::_exit(127);
  }
  ::execv(argv.pointers[0], argv.pointers.data());
  ::_exit(127);
}

// Sends `request` to 127.0.0.1:port and returns the first line of the answer, or nothing.
inline std::optional<std::string> first_answer_line(std::uint16_t port,
                                                    const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::optional<std::string> line;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    std::string answer;
    char buffer[512];
    ssize_t n = 0;
    while (answer.find("\r\n") == std::string::npos &&
           (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (const auto end = answer.find("\r\n"); end != std::string::npos)
      line = answer.substr(0, end);
  }
  ::close(fd);
  return line;
}

}  // namespace detail

// Runs `node <tools dir>/<script> args...`; its standard output, or an error text when it could
// not start or did not exit with 0.
inline std::expected<std::string, std::string> run_node(const std::string& script,
                                                        std::vector<std::string> args) {
  const auto node = detail::find_program("node");
  if (!node) return std::unexpected("node is not on PATH");
  std::vector<std::string> all = {*node, (s3_tools_dir() / script).string()};
  all.insert(all.end(), args.begin(), args.end());
  detail::Argv argv(std::move(all));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected("pipe failed");
  const pid_t pid = detail::spawn(argv, pipe_fds[1], 2);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (pid < 0) return std::unexpected("fork failed");
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(script + " failed; is ./scripts/setup done?");
  }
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
    const auto node = detail::find_program("node");
    if (!node) return std::unexpected("node is not on PATH");
    const std::filesystem::path script = s3_tools_dir() / "node_modules/s3rver/bin/s3rver.js";
    if (!std::filesystem::exists(script)) {
      return std::unexpected("s3rver is not installed; run ./scripts/setup");
    }
    std::string folder = (std::filesystem::temp_directory_path() / "s3rver-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return std::unexpected("mkdtemp failed");
    std::unique_ptr<S3rverServer> server(new S3rverServer(folder));

    const std::filesystem::path log = server->folder_ / "s3rver.log";
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return std::unexpected("cannot create " + log.string());
    // Port 0: s3rver binds a free port itself and prints it, so no other process can take it
    // between a probe and the bind.
    // s3rver encrypts listing continuation tokens with DES, which OpenSSL 3 keeps in its legacy
    // provider: without it every second page of a listing fails with a 500.
    detail::Argv argv({*node, "--openssl-legacy-provider", script.string(), "-d",
                       (server->folder_ / "data").string(), "-a", "127.0.0.1", "-p", "0", "-s",
                       "--configure-bucket", bucket});
    server->pid_ = detail::spawn(argv, log_fd, log_fd);
    ::close(log_fd);
    if (server->pid_ < 0) return std::unexpected("fork failed");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(server->pid_, nullptr, WNOHANG) == server->pid_) {
        server->pid_ = -1;
        return std::unexpected("s3rver exited at start: " + read_file(log));
      }
      if (!server->port_) server->port_ = listening_port(read_file(log));
      if (server->port_ && server->answers()) return server;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected("s3rver did not answer within 30 s: " + read_file(log));
  }

  S3rverServer(const S3rverServer&) = delete;
  S3rverServer& operator=(const S3rverServer&) = delete;

  // Stops exactly the process this object started and removes its folder.
  ~S3rverServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::uint16_t port() const { return *port_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string endpoint() const {
    return "http://127.0.0.1:" + std::to_string(*port_);
  }

  // Whether the server answers an HTTP request with a status line.
  [[nodiscard]] bool answers() const {
    const auto line = detail::first_answer_line(*port_,
                                                "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Connection: close\r\n\r\n");
    return line && line->starts_with("HTTP/1.1 ");
  }

 private:
  explicit S3rverServer(std::filesystem::path folder) : folder_(std::move(folder)) {}

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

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

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::optional<std::uint16_t> port_;
};

}  // namespace tamblorix::provider_api::test
