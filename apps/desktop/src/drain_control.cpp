/*
 * Lets one drain run at a time and remembers requests that arrive meanwhile. The caller to whom
 * `request` returns true runs the rounds: `begin_round`, the work, then `finish`, repeated until
 * `finish` returns true. `mutex_` guards the flags, the stop source and the waiters.
 */
#include "tamblorix/app/drain_control.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace tamblorix::app::drain_control {

bool DrainControl::request() {
  std::lock_guard lock(mutex_);
  if (running_) {
    // Makes the runner's next `finish` return false, so that this request gets a round of its own.
    again_ = true;
    return false;
  }
  running_ = true;
  again_ = false;
  return true;
}

std::stop_token DrainControl::begin_round() {
  std::lock_guard lock(mutex_);
  // A stop source cannot be reset, so a stopped one is replaced; tokens from earlier rounds stay
  // stopped.
  if (stop_.stop_requested()) stop_ = std::stop_source();
  again_ = false;
  return stop_.get_token();
}

bool DrainControl::finish() {
  std::deque<Resume> woken;
  {
    std::lock_guard lock(mutex_);
    if (again_) return false;
    running_ = false;
    woken = std::exchange(waiters_, {});
  }
  // Resumed after the lock is released, so that no waiter's callback runs under `mutex_`.
  for (Resume& resume : woken) resume();
  return true;
}

void DrainControl::stop() {
  std::lock_guard lock(mutex_);
  stop_.request_stop();
  again_ = false;
}

bool DrainControl::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

boost::asio::awaitable<void> DrainControl::idle() {
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        // The wait counts as outstanding work of the waiter's executor, as a lock wait does.
        auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
        Resume resume = [handler = std::move(handler), executor]() mutable {
          boost::asio::post(executor, std::move(handler));
        };
        {
          // Testing and queueing under one lock keeps `finish` from slipping in between and
          // leaving this waiter asleep.
          std::lock_guard lock(mutex_);
          if (running_) {
            waiters_.push_back(std::move(resume));
            return;
          }
        }
        resume();
      },
      boost::asio::use_awaitable);
}

}  // namespace tamblorix::app::drain_control
