/*
 * Starts child processes by fork, with or without exec, and follows them until they are reaped.
 * Programs are looked up and argument arrays built before the fork; the child then wires its
 * descriptors and execs, while the parent closes its own copies. A ChildProcess is either running,
 * with pid_ set and exit_ empty, or ended, with pid_ at -1 and exit_ filled. poll() and wait()
 * make that change, and kill(), stop() and wait_until() build on them. run_to_end() stands apart:
 * it feeds the input, drains the output and reaps the child within one call.
 */
#include "tamblorix/base/testing/child_process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace tamblorix::base::testing {
namespace {

using namespace std::chrono_literals;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// The program to exec: a path as given, or the first executable of that name on PATH. Looked up
// before the fork, so that the child only makes async-signal-safe calls.
std::expected<std::string, std::string> resolve(const std::string& program) {
  if (program.empty()) return std::unexpected("no program given");
  // A name with a slash is not checked here; if it cannot be run, the exec fails and the child
  // ends with 127.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    // An empty entry, as in "/bin::/usr/bin", is skipped, although a shell would read it as the
    // current folder.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::unexpected(program + " is not on PATH");
}

// Owns the argument strings and the null-terminated pointer array that execv takes. The pointers
// lead into `strings`, so a copy would point at the original's strings: pass it by reference and
// leave both vectors alone once built.
struct Argv {
  std::vector<std::string> strings;
  std::vector<char*> pointers;
  explicit Argv(std::vector<std::string> args) : strings(std::move(args)) {
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
};

// Sets up the forked child: it dies with the forking thread, and its standard descriptors are
// the given ones. Returns false when the child must give up (the parent died already).
bool prepare_child(pid_t parent, int death_signal, int in_fd, int out_fd, int err_fd) {
  // The signal is requested before the parent is checked. A parent that died before the request
  // took effect sends no signal, but then getppid() no longer gives its pid.
  if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0 || ::getppid() != parent) return false;
  // The copies that dup2 makes lack the close-on-exec flag, so they survive the exec while the
  // originals opened with O_CLOEXEC do not.
  return (in_fd < 0 || ::dup2(in_fd, STDIN_FILENO) >= 0) &&
         (out_fd < 0 || ::dup2(out_fd, STDOUT_FILENO) >= 0) &&
         (err_fd < 0 || ::dup2(err_fd, STDERR_FILENO) >= 0);
}

// Forks a child that execs `argv` with the given descriptors (-1: inherited). The pid, or -1.
pid_t launch(Argv& argv, int death_signal, int in_fd, int out_fd, int err_fd) {
  // Taken before the fork, because the child compares it with its getppid().
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child leaves by _exit, so the exit handlers and unflushed stdio buffers copied from the
  // parent are not run or written a second time.
  if (!prepare_child(parent, death_signal, in_fd, out_fd, err_fd)) ::_exit(126);
  ::execv(argv.pointers[0], argv.pointers.data());
  ::_exit(127);
}

// Turns a waitpid status into a code or a signal: exit(3) gives {3, 0}, death by SIGKILL gives
// {-1, 9}.
ChildExit exit_of(int status) {
  if (WIFSIGNALED(status)) return ChildExit{.code = -1, .signal = WTERMSIG(status)};
  return ChildExit{.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1, .signal = 0};
}

}  // namespace

std::string ChildExit::describe() const {
  return signal != 0 ? "signal " + std::to_string(signal) : "exit " + std::to_string(code);
}

void PrintTo(const ChildExit& exit, std::ostream* os) { *os << exit.describe(); }

std::expected<ChildProcess, std::string> ChildProcess::spawn(const Command& command) {
  if (command.argv.empty()) return std::unexpected("no program given");
  auto program = resolve(command.argv[0]);
  if (!program) return std::unexpected(program.error());
  std::vector<std::string> args = command.argv;
  // The child sees the resolved path as its own argv[0] too, not the bare name.
  args[0] = *program;
  Argv argv(std::move(args));

  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(errno_text("open /dev/null"));
  const std::string output = command.output.empty() ? "/dev/null" : command.output.string();
  // Appending keeps what the file already holds, so a second spawn onto the same path adds to it.
  const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) {
    // The text is made before close(), which may change errno.
    std::string error = errno_text("open " + output);
    ::close(in);
    return std::unexpected(std::move(error));
  }
  const pid_t pid = launch(argv, command.parent_death_signal, in, out, out);
  const std::string error = pid < 0 ? errno_text("fork") : "";
  ::close(in);
  ::close(out);
  if (pid < 0) return std::unexpected(error);
  // Success means only that the fork worked; a failed exec shows later as exit 127.
  return ChildProcess(pid);
}

// Runs `body` in a copy of this process without an exec. Only the forking thread exists in the
// child, so a lock that another thread held at the fork stays locked there. A body that returns
// gives exit 0; to report something else it ends the process itself, for example with _exit(3).
std::expected<ChildProcess, std::string> ChildProcess::forked(const std::function<void()>& body) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(errno_text("fork"));
  if (pid == 0) {
    if (!prepare_child(parent, SIGKILL, -1, -1, -1)) ::_exit(126);
    body();
    ::_exit(0);
  }
  return ChildProcess(pid);
}

// The source is left as ended, so its destructor's stop() returns at once. With exit_ empty and
// pid_ at -1 it would go on to kill(-1), which signals every process the user may signal.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_(std::exchange(other.exit_, ChildExit{})) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is ended and reaped first, as its pid is about to be overwritten.
    stop();
    pid_ = std::exchange(other.pid_, -1);
    exit_ = std::exchange(other.exit_, ChildExit{});
  }
  return *this;
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::reaped(int status) {
  exit_ = exit_of(status);
  // Once reaped, the number may be given to another process, so it must not be signalled again.
  pid_ = -1;
}

// Does not block: waitpid gives 0 while the child runs and its pid once it has ended. From then on
// the stored exit is returned without a system call.
std::optional<ChildExit> ChildProcess::poll() {
  if (exit_) return exit_;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    reaped(status);
  } else if (got < 0) {
    // Not our child any more: nothing is left to stop or to wait for.
    exit_ = ChildExit{};
    pid_ = -1;
  }
  return exit_;
}

ChildExit ChildProcess::wait() {
  if (exit_) return *exit_;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    reaped(status);
  } else {
    exit_ = ChildExit{};
    pid_ = -1;
  }
  return *exit_;
}

ChildExit ChildProcess::kill() {
  // A child that ended by itself keeps its own result: one that exited with 3 is reported as exit
  // 3, not signal 9.
  if (poll()) return *exit_;
  ::kill(pid_, SIGKILL);
  return wait();
}

ChildExit ChildProcess::stop(std::chrono::milliseconds grace) {
  if (poll()) return *exit_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The poll comes before the deadline check, so a child that ended during the last sleep is not
  // treated as overdue.
  while (!poll()) {
    if (std::chrono::steady_clock::now() > deadline) return kill();
    std::this_thread::sleep_for(20ms);
  }
  return *exit_;
}

std::expected<void, std::string> ChildProcess::wait_until(const std::function<bool()>& ready,
                                                          std::chrono::milliseconds timeout,
                                                          std::chrono::microseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The child's end is checked before ready(), so that something else that satisfies ready(),
    // such as another server on the port, is not taken for a child that has died.
    if (const auto ended = poll())
      return std::unexpected("exited at start (" + ended->describe() + ")");
    if (ready()) return {};
    // ready() is asked at least once, even with a timeout of 0. On a timeout the child is left
    // running.
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected("no answer within " + std::to_string(timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(interval);
  }
}

ChildExit run_in_child(const std::function<void()>& body) {
  auto child = ChildProcess::forked(body);
  // A failed fork is reported with the code that launch() uses for a failed exec.
  if (!child) return ChildExit{.code = 127, .signal = 0};
  return child->wait();
}

std::expected<std::string, std::string> run_to_end(std::vector<std::string> args,
                                                   std::string_view input) {
  if (args.empty()) return std::unexpected("no program given");
  auto program = resolve(args[0]);
  if (!program) return std::unexpected(program.error());
  // Errors name the program as the caller wrote it, not by its resolved path.
  const std::string name = args[0];
  args[0] = *program;
  Argv argv(std::move(args));

  // A socket rather than a pipe for the input: a child that exits without reading it makes the
  // send fail instead of raising SIGPIPE in the test.
  int in_fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_fds) != 0) {
    return std::unexpected(errno_text("socketpair"));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::string error = errno_text("pipe");
    ::close(in_fds[0]);
    ::close(in_fds[1]);
    return std::unexpected(std::move(error));
  }
  const pid_t pid = launch(argv, SIGKILL, in_fds[1], pipe_fds[1], -1);
  // errno is saved before the closes. The child's ends must be closed in this process too: while
  // it held the pipe's write end, the read below would never reach end of file.
  const std::string fork_error = pid < 0 ? errno_text("fork") : "";
  ::close(in_fds[1]);
  ::close(pipe_fds[1]);
  while (pid >= 0 && !input.empty()) {
    const ssize_t sent = ::send(in_fds[0], input.data(), input.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A child that stops reading is no error in itself; its exit decides.
    if (sent <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::close(in_fds[0]);
  std::string out;
  char buffer[4096];
  // The read ends when the last holder of the write end closes it, which may be a process that the
  // child left behind.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  // After a failed fork the send loop is skipped and the read meets end of file at once, so the
  // error is returned with the descriptors closed.
  if (pid < 0) return std::unexpected(fork_error);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const ChildExit exit = exit_of(status);
  // Death by a signal has code -1, so this one test covers it as well.
  if (exit.code != 0) return std::unexpected(name + " ended with " + exit.describe());
  return out;
}

}  // namespace tamblorix::base::testing
