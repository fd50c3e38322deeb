#pragma once

// The asynchronous runtime every subsystem shares: an io_context whose worker threads run tasks,
// and a separate pool of blocking threads for work that may wait (files, SQLite, Argon2).
//
// Rules of use:
// - A worker thread never blocks: file-system calls and other waits go to the blocking pool
//   through run_blocking.
// - A blocking thread that needs an asynchronous provider call runs it to completion with
//   block_on, on a private io_context of its own, so that a catalogue connection used by that
//   thread never leaves it. Debug builds abort when block_on is called on a worker thread.
//
// This is the one public header that carries the heavy Asio headers; the provider interface and
// the byte streams only need <boost/asio/awaitable.hpp>.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tamblorix::base::runtime {

class Runtime {
 public:
  // Starts `worker_threads` threads running the io_context and `blocking_threads` threads for
  // the blocking pool (each at least 1).
  Runtime(std::size_t worker_threads, std::size_t blocking_threads);
  // Stops both pools, abandoning tasks that have not finished, and joins every thread.
  // REQUIRES: not called from one of this runtime's own threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] boost::asio::io_context& io_context() { return *io_; }
  [[nodiscard]] boost::asio::io_context::executor_type executor() { return io_->get_executor(); }
  [[nodiscard]] boost::asio::thread_pool::executor_type blocking_executor() {
    return blocking_->get_executor();
  }

  // Starts `task` on the worker threads. The future holds its result, or the exception that
  // escaped it. Waiting on the future is for threads outside the runtime (tests, start-up);
  // a task awaits other tasks instead of blocking on their futures.
  template <class T>
  [[nodiscard]] std::future<T> spawn(boost::asio::awaitable<T> task);

 private:
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// True on a worker thread of any Runtime.
[[nodiscard]] bool on_worker_thread();

// The blocking pool of the runtime whose worker thread this is, or nothing off the workers.
[[nodiscard]] std::optional<boost::asio::thread_pool::executor_type> current_blocking_executor();

namespace detail {
// Aborts with a message in debug builds when called on a worker thread.
void assert_not_worker(const char* what);
// Stops the process: a task that ran out of work without finishing can never deliver a result.
[[noreturn]] void abandoned(const char* what);

// What a function's result is carried as: void travels as std::monostate.
template <class R>
using Outcome = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class F>
Outcome<std::invoke_result_t<F&>> invoke(F& f) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
    return {};
  } else {
    return f();
  }
}

template <class T>
boost::asio::awaitable<void> run_into(boost::asio::awaitable<T> task,
                                      std::optional<Outcome<T>>& out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    out.emplace();
  } else {
    out.emplace(co_await std::move(task));
  }
}

template <class T>
boost::asio::awaitable<void> fulfil(boost::asio::awaitable<T> task,
                                    std::shared_ptr<std::promise<T>> promise) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    promise->set_value();
  } else {
    promise->set_value(co_await std::move(task));
  }
}
}  // namespace detail

// From a task: runs `f` on `pool` and resumes the task on its own executor with f's result.
// An exception thrown by `f` is rethrown in the task.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(
    boost::asio::thread_pool::executor_type pool, F f) {
  using R = std::invoke_result_t<F&>;
  using Value = detail::Outcome<R>;
  auto initiate = [pool](auto handler, F fn) {
    // The task's executor must not run out of work while the job is away: a private
    // io_context (block_on) would otherwise return from run() before the result arrives.
    auto guard = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    boost::asio::post(pool, [handler = std::move(handler), fn = std::move(fn),
                             guard = std::move(guard)]() mutable {
      std::exception_ptr error;
      std::optional<Value> value;
      try {
        value.emplace(detail::invoke(fn));
      } catch (...) {
        error = std::current_exception();
      }
      boost::asio::dispatch(guard.get_executor(), [handler = std::move(handler), error,
                                                   value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
      guard.reset();
    });
  };
  std::optional<Value> value =
      co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                           void(std::exception_ptr, std::optional<Value>)>(
          initiate, boost::asio::use_awaitable, std::move(f));
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

// From a task: runs `f` on the blocking pool of the runtime whose worker thread runs the task.
// Off the workers (inside block_on on a blocking thread, or on a plain thread) the caller's
// thread may block anyway, so `f` runs right there.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f) {
  if (auto pool = current_blocking_executor()) co_return co_await run_blocking(*pool, std::move(f));
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    f();
  } else {
    co_return f();
  }
}

// Runs `task` to completion on the calling thread, on a private io_context, and returns its
// result (an exception that escaped the task is rethrown). For blocking threads, the shell's
// start-up and tests.
// REQUIRES: not on a worker thread (asserted in debug builds): a worker would stall every task
// queued behind it.
template <class T>
T block_on(boost::asio::awaitable<T> task) {
  detail::assert_not_worker("block_on");
  boost::asio::io_context io(1);
  std::optional<detail::Outcome<T>> value;
  std::exception_ptr error;
  boost::asio::co_spawn(io, detail::run_into(std::move(task), value),
                        [&error](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
  if (!value) detail::abandoned("block_on");
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

template <class T>
std::future<T> Runtime::spawn(boost::asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  // The wrapper sets the value itself: co_spawn's own completion would need a default-constructed
  // T on failure.
  boost::asio::co_spawn(*io_, detail::fulfil(std::move(task), promise),
                        [promise](std::exception_ptr e) {
                          if (e) promise->set_exception(e);
                        });
  return future;
}

}  // namespace tamblorix::base::runtime
