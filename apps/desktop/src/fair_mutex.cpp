/*
 * Implements a mutex for coroutines that serves waiters in arrival order. lock() suspends the task
 * and queues a callback to resume it; the Guard it returns calls unlock() on release, which hands
 * the lock to the oldest waiter. The inner std::mutex covers only the flag and the queue, and is
 * let go before a callback runs.
 */
#include "tamblorix/app/fair_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamblorix::app::fair_mutex {

FairMutex::Guard& FairMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // The lock held so far is given up first; the self check keeps a move onto itself from
    // dropping it.
    release();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void FairMutex::Guard::release() {
  // Clearing the pointer first makes a second release do nothing.
  if (FairMutex* mutex = std::exchange(mutex_, nullptr)) mutex->unlock();
}

boost::asio::awaitable<FairMutex::Guard> FairMutex::lock() {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        // The waiter's executor counts the wait as outstanding work, so that a private
        // io_context does not run dry while its task waits here.
        auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
        enqueue([handler = std::move(handler), executor]() mutable {
          // Posted, not called directly, so the waiter does not run inside the task that is
          // unlocking.
          boost::asio::post(executor, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
  // locked_ is already true on this task's behalf, set by enqueue() or left set by unlock().
  co_return Guard(this);
}

std::optional<FairMutex::Guard> FairMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void FairMutex::enqueue(Resume resume) {
  {
    std::lock_guard lock(mutex_);
    if (locked_) {
      waiters_.push_back(std::move(resume));
      return;
    }
    locked_ = true;
  }
  resume();
}

void FairMutex::unlock() {
  Resume next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock stays taken: it passes to the oldest waiter directly.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace tamblorix::app::fair_mutex
