/*
 * Starts real programs and forked bodies and checks that their possible ends are told apart: an
 * exit code, a signal, a failure to start, or silence. A started child is held by a ChildProcess
 * handle; wait_until watches for readiness, poll looks without waiting, and wait, stop and kill
 * yield a ChildExit. Where a test depends on what the child sets up before its exec, it first
 * waits until runs() sees the new program name. The 30 second sleeps are meant to be cut short, so
 * a child left to end by itself would show an exit code in place of a signal.
 */
#include "tamblorix/base/testing/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tamblorix/base/testing/temp_dir.hpp"

namespace tamblorix::base::testing {
namespace {

using namespace std::chrono_literals;

// Whether a process of that pid exists (a zombie counts).
bool exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Whether the child has exec'd `program`, and so has set up everything before the exec.
bool runs(const ChildProcess& child, const std::string& program) {
  // The kernel ends comm with a newline and cuts the name to 15 characters, so a longer program
  // name would not match. Until the exec, a forked child still shows the name it inherited.
  return read_file("/proc/" + std::to_string(child.pid()) + "/comm") == program + "\n";
}

TEST(ChildProcess, RunInChildReportsHowTheBodyEnded) {
  const struct {
    const char* name;
    void (*body)();
    ChildExit expected;
  } cases[] = {
      {"returns", [] {}, {.code = 0, .signal = 0}},
      {"exits", [] { ::_exit(3); }, {.code = 3, .signal = 0}},
      {"killed", [] { ::raise(SIGKILL); }, {.code = -1, .signal = SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildExit exit = run_in_child(c.body);
    EXPECT_EQ(exit, c.expected);
    // Among these cases SIGKILL alone makes killed() true; a plain exit, whatever its code, does
    // not.
    EXPECT_EQ(exit.killed(), c.expected.signal == SIGKILL);
  }
  EXPECT_EQ((ChildExit{.code = 3}).describe(), "exit 3");
  EXPECT_EQ((ChildExit{.code = -1, .signal = 9}).describe(), "signal 9");
}

TEST(ChildProcess, SpawnFindsTheProgramOnPathAndSendsBothOutputsToTheFile) {
  const TempDir dir;
  auto child = ChildProcess::spawn(
      {.argv = {"sh", "-c", "echo out; echo err >&2; read x; exit 4"}, .output = dir / "log"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_GT(child->pid(), 0);
  // Standard input is /dev/null: the read ends at once.
  EXPECT_EQ(child->wait(), (ChildExit{.code = 4}));
  // Once the child is reaped its number may be given to another process, so the handle forgets it.
  EXPECT_EQ(child->pid(), -1);
  EXPECT_EQ(read_file(dir / "log"), "out\nerr\n");
  // Already reaped: the same answer, and nothing is signalled.
  EXPECT_EQ(child->kill(), (ChildExit{.code = 4}));
}

TEST(ChildProcess, SpawnReportsAProgramThatCannotRun) {
  auto unknown = ChildProcess::spawn({.argv = {"tamblorix-no-such-program"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "tamblorix-no-such-program is not on PATH");

  // A name with a slash is not looked up on PATH, so spawn succeeds and the failed exec shows
  // later as exit 127, the code shells use too.
  auto missing = ChildProcess::spawn({.argv = {"/nonexistent/program"}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->wait(), (ChildExit{.code = 127}));

  EXPECT_FALSE(ChildProcess::spawn({.argv = {}}));
}

TEST(ChildProcess, StopEndsExactlyItsProcessAndForcesOneThatIgnoresTerm) {
  auto polite = ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(polite) << polite.error();
  // Copied now because pid() gives -1 after stop() has reaped the child.
  const pid_t polite_pid = polite->pid();
  EXPECT_FALSE(polite->poll());
  EXPECT_EQ(polite->stop(), (ChildExit{.code = -1, .signal = SIGTERM}));
  // A zombie would still count as existing, so this proves the child was reaped as well as ended.
  EXPECT_FALSE(exists(polite_pid));

  // An ignored signal stays ignored across exec.
  auto stubborn = ChildProcess::spawn({.argv = {"sh", "-c", "trap '' TERM; exec sleep 30"}});
  ASSERT_TRUE(stubborn) << stubborn.error();
  // Seeing "sleep" proves that the shell has run its trap. A TERM sent earlier could end the shell
  // itself, and the forced kill would go untested.
  ASSERT_TRUE(stubborn->wait_until([&] { return runs(*stubborn, "sleep"); }, 10s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(stubborn->stop(200ms).killed());
  // Far below the 30 seconds of the sleep, so the end came from the 200 ms grace period and the
  // kill after it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  pid_t dropped_pid = -1;
  {
    auto dropped = ChildProcess::spawn({.argv = {"sleep", "30"}});
    ASSERT_TRUE(dropped) << dropped.error();
    dropped_pid = dropped->pid();
  }
  // Leaving the scope ran the handle's destructor, which must both end and reap the child.
  EXPECT_FALSE(exists(dropped_pid));
}

// A test run that dies leaves no server behind: the child goes with the thread that made it.
TEST(ChildProcess, DiesWithTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  std::thread starter([&] {
    auto started = ChildProcess::spawn({.argv = {"sleep", "30"}});
    // The thread goes only once the child has asked for the signal.
    if (started && started->wait_until([&] { return runs(*started, "sleep"); }, 10s)) {
      // The handle moves out of the thread, so that its destructor does not end the child before
      // the thread's own end can.
      child.emplace(std::move(*started));
    }
  });
  starter.join();
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->wait().killed());
}

TEST(ChildProcess, WaitUntilTellsReadinessFromAnEarlyExitAndFromSilence) {
  auto ready = ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(ready) << ready.error();
  int asked = 0;
  EXPECT_TRUE(ready->wait_until([&] { return ++asked == 3; }, 10s));
  EXPECT_EQ(asked, 3);

  auto silent = ChildProcess::spawn({.argv = {"sleep", "30"}});
  ASSERT_TRUE(silent) << silent.error();
  const auto timed_out = silent->wait_until([] { return false; }, 100ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "no answer within 100 ms");
  // A timeout leaves the child running; ending it stays with the caller or the handle's
  // destructor.
  EXPECT_FALSE(silent->poll()) << "still running";

  auto failing = ChildProcess::spawn({.argv = {"sh", "-c", "exit 5"}});
  ASSERT_TRUE(failing) << failing.error();
  const auto exited = failing->wait_until([] { return false; }, 10s);
  ASSERT_FALSE(exited);
  EXPECT_EQ(exited.error(), "exited at start (exit 5)");
}

TEST(ChildProcess, ForkedRunsTheBodyAndCanBeKilledFromOutside) {
  const TempDir dir;
  auto child = ChildProcess::forked([&] {
    write_file(dir / "started", "yes");
    for (;;) ::pause();
  });
  ASSERT_TRUE(child) << child.error();
  // Compares the contents and not mere existence, since a file can be seen before its bytes are
  // written.
  ASSERT_TRUE(child->wait_until([&] { return read_file(dir / "started") == "yes"; }, 10s));
  EXPECT_TRUE(child->kill().killed());
}

TEST(ChildProcess, RunToEndGivesTheOutputOrHowTheProgramEnded) {
  EXPECT_EQ(run_to_end({"printf", "%s-%s", "a b", "c"}), "a b-c");
  // Without input the program reads an empty standard input.
  EXPECT_EQ(run_to_end({"wc", "-c"}), "0\n");
  EXPECT_EQ(run_to_end({"tr", "a-z", "A-Z"}, "whole input, no newline"), "WHOLE INPUT, NO NEWLINE");
  // A program that ends without reading its input fails nothing in the caller.
  EXPECT_EQ(run_to_end({"true"}, std::string(1 << 20, 'x')), "");
  // On a nonzero exit the output gathered so far is dropped and the error alone is returned.
  EXPECT_EQ(run_to_end({"sh", "-c", "echo partial; exit 2"}),
            std::unexpected(std::string("sh ended with exit 2")));
  EXPECT_EQ(run_to_end({"tamblorix-no-such-program"}),
            std::unexpected(std::string("tamblorix-no-such-program is not on PATH")));
}

}  // namespace
}  // namespace tamblorix::base::testing
