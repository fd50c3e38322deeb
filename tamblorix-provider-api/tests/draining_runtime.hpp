#pragma once

// The runtime of a test fixture, which waits, when it goes, for every task started through it.
// A test that returns early (a failed ASSERT) may leave tasks running; stopping the runtime under
// them would destroy their frames while the HTTP transfers they started still complete into its
// executor, which is gone by then, and the whole test program would end there.

#include <boost/asio/awaitable.hpp>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "tamblorix/base/runtime.hpp"

namespace tamblorix::provider_api::test {

class DrainingRuntime {
 public:
  DrainingRuntime(std::size_t worker_threads, std::size_t blocking_threads)
      : runtime_(worker_threads, blocking_threads) {}
  ~DrainingRuntime() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->running == 0; });
  }
  DrainingRuntime(const DrainingRuntime&) = delete;
  DrainingRuntime& operator=(const DrainingRuntime&) = delete;

  [[nodiscard]] boost::asio::io_context::executor_type executor() { return runtime_.executor(); }

  // As base::runtime::Runtime::spawn; the task is waited for before the runtime stops.
  template <class T>
  [[nodiscard]] std::future<T> spawn(boost::asio::awaitable<T> task) {
    {
      const std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    return runtime_.spawn(tracked(std::move(task), state_));
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
  };

  // Counts the task out when its frame goes, whichever way it ends.
  struct Finished {
    std::shared_ptr<State> state;
    ~Finished() {
      const std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->idle.notify_all();
    }
  };

  template <class T>
  static boost::asio::awaitable<T> tracked(boost::asio::awaitable<T> task,
                                           std::shared_ptr<State> state) {
    const Finished finished{std::move(state)};
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      co_return co_await std::move(task);
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  base::runtime::Runtime runtime_;
};

}  // namespace tamblorix::provider_api::test
