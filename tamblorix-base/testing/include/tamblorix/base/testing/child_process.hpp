#pragma once

// Child processes for tests: the real servers that fixtures start (a program run with a
// private configuration), crash tests that kill a forked copy of the test at a chosen moment,
// and tools run to their end for their output.
//
// A child is told to die with the thread that started it (PR_SET_PDEATHSIG), so a test run that
// crashes leaves none behind. Start and release a child on the same thread, in practice the
// test's main thread. Releasing a ChildProcess stops exactly the process it started, and only
// while that process is not yet reaped: a pid the system may have given to another process is
// never signalled.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tamblorix::base::testing {

// How a child process ended.
struct ChildExit {
  int code = -1;   // its exit status when it exited; -1 when a signal ended it
  int signal = 0;  // the signal that ended it; 0 when it exited

  [[nodiscard]] bool killed() const { return signal == SIGKILL; }
  // "exit 3" or "signal 9".
  [[nodiscard]] std::string describe() const;

  friend bool operator==(const ChildExit&, const ChildExit&) = default;
};
void PrintTo(const ChildExit& exit, std::ostream* os);

// A program to start.
struct Command {
  // argv[0] is a path, or a name looked up on PATH before the fork.
  std::vector<std::string> argv;
  // Standard output and error are appended to this file; to /dev/null when empty. Standard
  // input is always /dev/null.
  std::filesystem::path output{};
  // What the child gets when the starting thread dies. A server that has children of its own
  // needs SIGTERM, the signal on which it stops them too.
  int parent_death_signal = SIGKILL;
};

class ChildProcess {
 public:
  // Forks and execs the command. The error names what failed before the fork; a program that
  // cannot be executed shows as an exit with status 127.
  [[nodiscard]] static std::expected<ChildProcess, std::string> spawn(const Command& command);
  // Forks; the child runs `body` and exits with 0 unless the body ends the process itself.
  // REQUIRES: the body touches no state that another thread of the test holds (a database
  // connection, a lock): only the forking thread goes on in the child.
  [[nodiscard]] static std::expected<ChildProcess, std::string> forked(
      const std::function<void()>& body);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stops the process as stop() does.
  ~ChildProcess();

  // The child's pid; -1 once it has been reaped.
  [[nodiscard]] pid_t pid() const { return pid_; }
  // How it ended, reaping it if it just did; nothing while it runs.
  [[nodiscard]] std::optional<ChildExit> poll();
  // Waits for it to end.
  ChildExit wait();
  // SIGKILL, then waits.
  ChildExit kill();
  // SIGTERM, waits up to `grace`, then SIGKILL. Returns at once when it has already ended.
  ChildExit stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  // Calls `ready` every `interval` until it returns true. Fails when the child ends first
  // ("exited at start (exit 1)") or `timeout` passes ("no answer within 20000 ms"); the child
  // goes on running in the second case.
  [[nodiscard]] std::expected<void, std::string> wait_until(
      const std::function<bool()>& ready, std::chrono::milliseconds timeout,
      std::chrono::microseconds interval = std::chrono::milliseconds(50));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  void reaped(int status);

  pid_t pid_ = -1;
  std::optional<ChildExit> exit_;
};

// Runs `body` in a forked child and waits for it to end: for crash tests, whose body dies with
// SIGKILL at the moment under test. A fork that fails shows as exit 127.
ChildExit run_in_child(const std::function<void()>& body);

// Runs the program to its end with `input` on its standard input and standard error inherited;
// its standard output, or an error naming how it ended when it did not exit with 0. The input is
// written whole before the output is read: keep it small (a few KiB) or the two can block each
// other.
[[nodiscard]] std::expected<std::string, std::string> run_to_end(std::vector<std::string> argv,
                                                                 std::string_view input = {});

}  // namespace tamblorix::base::testing
