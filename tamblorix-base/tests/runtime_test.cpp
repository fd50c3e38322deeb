/*
 * Checks on which threads coroutine work runs and how its results come back. A Runtime is built
 * with a number of worker threads and a number of blocking threads; spawn starts a task on the
 * workers and returns a future, and run_blocking takes a job off them and then resumes the task.
 * block_on instead drives a task to its end on the calling thread. The tests sample thread ids and
 * on_worker_thread() inside jobs and after them, and compare the samples.
 */
#include "tamblorix/base/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

namespace tamblorix::base::runtime {
namespace {

using boost::asio::awaitable;

struct Where {
  std::thread::id thread;
  bool worker = false;
};

// Describes the thread that calls it, so it has to run inside the job or after the resumption,
// depending on which side is being examined.
Where here() { return {std::this_thread::get_id(), on_worker_thread()}; }

awaitable<std::pair<Where, Where>> blocking_hop() {
  const Where job = co_await run_blocking([] { return here(); });
  co_return std::make_pair(job, here());
}

TEST(Runtime, RunBlockingLeavesTheWorkersAndComesBack) {
  Runtime rt(2, 2);
  const auto [job, resumed] = rt.spawn(blocking_hop()).get();
  EXPECT_FALSE(job.worker);
  EXPECT_TRUE(resumed.worker);
  EXPECT_NE(job.thread, resumed.thread);
}

awaitable<int> add_on_blocking(int a, int b) {
  co_return co_await run_blocking([a, b] { return a + b; });
}

awaitable<void> throw_on_blocking() {
  co_await run_blocking([] { throw std::runtime_error("boom"); });
}

TEST(Runtime, RunBlockingCarriesResultsVoidAndExceptions) {
  Runtime rt(1, 1);
  EXPECT_EQ(rt.spawn(add_on_blocking(2, 3)).get(), 5);
  // The exception crosses twice: out of the job into the awaiting task, then out of the task into
  // the future, where get() rethrows it.
  auto failing = rt.spawn(throw_on_blocking());
  EXPECT_THROW(failing.get(), std::runtime_error);
}

// What a blocking thread sees while it drives a task with block_on: the task, its timer wait and
// its run_blocking all stay on that one thread, as a catalogue connection needs.
awaitable<std::set<std::thread::id>> threads_seen() {
  // Thread ids are gathered at the start, after the timer and inside the job; as a set they
  // collapse to one element if the thread never changed.
  std::set<std::thread::id> seen{std::this_thread::get_id()};
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::milliseconds(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
  seen.insert(std::this_thread::get_id());
  seen.insert(co_await run_blocking([] { return std::this_thread::get_id(); }));
  co_return seen;
}

awaitable<std::pair<std::thread::id, std::set<std::thread::id>>> block_on_from_blocking_thread() {
  co_return co_await run_blocking(
      [] { return std::make_pair(std::this_thread::get_id(), block_on(threads_seen())); });
}

TEST(Runtime, BlockOnKeepsTheTaskOnTheCallingBlockingThread) {
  // The second blocking thread stands idle, so a nested job sent to the pool could land there and
  // add another id to the set.
  Runtime rt(2, 2);
  const auto [blocking_thread, seen] = rt.spawn(block_on_from_blocking_thread()).get();
  EXPECT_EQ(seen, std::set<std::thread::id>{blocking_thread});
}

awaitable<std::thread::id> thread_of_explicit_pool_job(
    boost::asio::thread_pool::executor_type pool) {
  co_return co_await run_blocking(pool, [] { return std::this_thread::get_id(); });
}

TEST(BlockOn, WaitsForWorkOnAnotherExecutor) {
  // The private io_context has nothing of its own to do while the job runs on the pool; it must
  // still wait for the result instead of returning early.
  boost::asio::thread_pool pool(1);
  EXPECT_NE(block_on(thread_of_explicit_pool_job(pool.get_executor())), std::this_thread::get_id());
}

awaitable<void> fail_with(std::string what) {
  throw std::invalid_argument(what);
  // Not reached, but it makes the function a coroutine. Without it the exception would leave the
  // call itself, before block_on had a task to run.
  co_return;
}
awaitable<void> nothing() { co_return; }

TEST(BlockOn, ReturnsValuesAndRethrows) {
  // No Runtime exists in this test, so run_blocking must also work under a block_on called from an
  // ordinary thread.
  EXPECT_EQ(block_on(add_on_blocking(20, 22)), 42);
  block_on(nothing());
  EXPECT_THROW(block_on(fail_with("x")), std::invalid_argument);
}

awaitable<int> many_blocking_hops(std::atomic<int>& done) {
  int sum = 0;
  // Adds 0 + 1 + 2 + 3 + 4 = 10, the value the test expects from each task.
  for (int i = 0; i < 5; ++i) sum += co_await run_blocking([i] { return i; });
  done.fetch_add(1);
  co_return sum;
}

TEST(Runtime, HundredsOfTasksWithBlockingHops) {
  // 300 tasks with 5 hops make 1500 jobs for two blocking threads, far more tasks than there are
  // threads to hold them while they wait.
  Runtime rt(4, 2);
  std::atomic<int> done{0};
  std::vector<std::future<int>> futures;
  for (int i = 0; i < 300; ++i) futures.push_back(rt.spawn(many_blocking_hops(done)));
  for (auto& f : futures) EXPECT_EQ(f.get(), 10);
  EXPECT_EQ(done.load(), 300);
}

awaitable<void> wait_forever() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                  std::chrono::hours(24));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// A running job cannot be interrupted, so it signals that it occupies the thread and then spins
// until the test releases it.
awaitable<void> hold_blocking_thread(std::atomic<bool>& started, std::atomic<bool>& release) {
  co_await run_blocking([&started, &release] {
    started.store(true);
    while (!release.load()) std::this_thread::yield();
  });
}

awaitable<void> empty_blocking_job() {
  co_await run_blocking([] {});
}

// Settles a future of an abandoned task: it either finished before the stop or reports a broken
// promise; it never hangs.
bool settled(std::future<void>& f) {
  try {
    f.get();
  } catch (const std::future_error& e) {
    // Another future error counts as unsettled, and an exception of another type passes through
    // and fails the test.
    return e.code() == std::future_errc::broken_promise;
  }
  return true;
}

TEST(Runtime, ShutdownAbandonsUnfinishedTasks) {
  // Declared outside the inner scope, so the futures can be read and the flags are still valid
  // after the Runtime is gone.
  std::future<void> timer_task, holder, queued;
  std::atomic<bool> started{false}, release{false};
  {
    Runtime rt(2, 1);
    timer_task = rt.spawn(wait_forever());
    holder = rt.spawn(hold_blocking_thread(started, release));
    while (!started.load()) std::this_thread::yield();
    // Its job waits behind the holder's on the only blocking thread.
    queued = rt.spawn(empty_blocking_job());
    // Without the release the job would go on spinning while the Runtime is being destroyed.
    release.store(true);
  }
  // A 24 hour timer cannot have fired, so this task must be abandoned. The other two race with the
  // shutdown, and settled() accepts either outcome.
  EXPECT_THROW(timer_task.get(), std::future_error);
  EXPECT_TRUE(settled(holder));
  EXPECT_TRUE(settled(queued));
}

TEST(Runtime, OnlyWorkerThreadsAreWorkers) {
  EXPECT_FALSE(on_worker_thread());
  EXPECT_FALSE(current_blocking_executor().has_value());
  Runtime rt(1, 1);
  // The lambda captures nothing, so it does not matter that the lambda object is gone before its
  // coroutine runs.
  EXPECT_TRUE(rt.spawn([]() -> awaitable<bool> { co_return on_worker_thread(); }()).get());
}

awaitable<void> block_on_inside_a_task() {
  block_on(nothing());
  co_return;
}

#ifndef NDEBUG
TEST(BlockOnDeathTest, AbortsOnAWorkerThread) {
  // This style runs the test binary anew for the death check instead of continuing in a bare fork,
  // which would copy only the calling thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime rt(1, 1);
        rt.spawn(block_on_inside_a_task()).get();
      },
      "block_on called on a worker thread");
}
#endif

}  // namespace
}  // namespace tamblorix::base::runtime
