#include "tamblorix/app/fair_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "tamblorix/base/runtime.hpp"

namespace tamblorix::app::fair_mutex {
namespace {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

awaitable<void> pause(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

awaitable<void> take_and_record(FairMutex& mutex, int who, std::vector<int>& order) {
  auto guard = co_await mutex.lock();
  order.push_back(who);
  // Held across a wait: nobody behind may get in meanwhile.
  co_await pause(std::chrono::milliseconds(1));
  order.push_back(who);
}

TEST(FairMutex, ServesWaitersInArrivalOrderAndKeepsTheLockAcrossWaits) {
  boost::asio::io_context io;
  FairMutex mutex;
  std::vector<int> order;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  // Each task reaches lock() in the order it was started; the holder then lets go.
  for (int who : {3, 1, 4, 5, 9, 2, 6}) {
    boost::asio::co_spawn(io, take_and_record(mutex, who, order), boost::asio::detached);
  }
  boost::asio::post(io, [&held] { held->release(); });
  io.run();
  EXPECT_EQ(order, (std::vector<int>{3, 3, 1, 1, 4, 4, 5, 5, 9, 9, 2, 2, 6, 6}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(FairMutex, TryLockFailsWhileHeldOrWaitedFor) {
  FairMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());
  first->release();
  first->release();  // a second release does nothing
  auto second = mutex.try_lock();
  EXPECT_TRUE(second);
}

awaitable<void> hold_then_throw(FairMutex& mutex) {
  auto guard = co_await mutex.lock();
  co_await pause(std::chrono::milliseconds(1));
  throw std::runtime_error("holder failed");
}

awaitable<void> set_after_lock(FairMutex& mutex, bool& flag) {
  auto guard = co_await mutex.lock();
  flag = true;
}

TEST(FairMutex, AHolderThatThrowsReleases) {
  boost::asio::io_context io;
  FairMutex mutex;
  std::exception_ptr thrown;
  bool second_got_it = false;
  boost::asio::co_spawn(io, hold_then_throw(mutex), [&](std::exception_ptr e) { thrown = e; });
  boost::asio::co_spawn(io, set_after_lock(mutex, second_got_it), boost::asio::detached);
  io.run();
  EXPECT_TRUE(thrown);
  EXPECT_TRUE(second_got_it);
  EXPECT_TRUE(mutex.try_lock());
}

struct Exclusion {
  FairMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int counter = 0;  // guarded by the mutex alone
};

awaitable<void> count_inside(Exclusion& shared) {
  auto guard = co_await shared.mutex.lock();
  if (shared.inside.fetch_add(1) != 0) ++shared.overlaps;
  const int seen = shared.counter;
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, use_awaitable);
  shared.counter = seen + 1;
  shared.inside.fetch_sub(1);
}

// Many tasks on several worker threads: never two inside at once, however they interleave.
TEST(FairMutex, ExcludesAcrossWorkerThreads) {
  constexpr int kTasks = 200;
  Exclusion shared;
  {
    base::runtime::Runtime rt(4, 1);
    std::vector<std::future<void>> done;
    for (int i = 0; i < kTasks; ++i) done.push_back(rt.spawn(count_inside(shared)));
    for (auto& f : done) f.get();
  }
  EXPECT_EQ(shared.overlaps.load(), 0);
  EXPECT_EQ(shared.counter, kTasks);
}

awaitable<bool> owns_after_lock(FairMutex& mutex) {
  auto guard = co_await mutex.lock();
  co_return guard.owns_lock();
}

// A task run by block_on waits on a private io_context; the wait must keep that context
// running until the lock arrives from another thread.
TEST(FairMutex, AWaiterOnAPrivateContextIsResumedFromAnotherThread) {
  FairMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    held->release();
  });
  const bool got = base::runtime::block_on(owns_after_lock(mutex));
  releaser.join();
  EXPECT_TRUE(got);
}

}  // namespace
}  // namespace tamblorix::app::fair_mutex
