#include "tamblorix/base/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tamblorix::base::runtime {
namespace {

// The runtime whose worker this thread is; null on every other thread.
thread_local Runtime* tls_worker_of = nullptr;

}  // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : blocking_(
          std::make_unique<boost::asio::thread_pool>(std::max<std::size_t>(1, blocking_threads))),
      io_(std::make_unique<boost::asio::io_context>(
          static_cast<int>(std::max<std::size_t>(1, worker_threads)))),
      work_(io_->get_executor()) {
  const std::size_t count = std::max<std::size_t>(1, worker_threads);
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      tls_worker_of = this;
      io_->run();
      tls_worker_of = nullptr;
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_->stop();
  for (std::thread& t : threads_) t.join();
  blocking_->stop();
  blocking_->join();
  // Jobs still queued on the blocking pool hold work on the io_context and handlers of its
  // tasks, so the pool goes first.
  blocking_.reset();
  io_.reset();
}

bool on_worker_thread() { return tls_worker_of != nullptr; }

std::optional<boost::asio::thread_pool::executor_type> current_blocking_executor() {
  if (tls_worker_of == nullptr) return std::nullopt;
  return tls_worker_of->blocking_executor();
}

namespace detail {

void assert_not_worker([[maybe_unused]] const char* what) {
#ifndef NDEBUG
  if (on_worker_thread()) {
    std::fprintf(stderr, "fatal: %s called on a worker thread of the runtime\n", what);
    std::abort();
  }
#endif
}

void abandoned(const char* what) {
  std::fprintf(stderr, "fatal: the task given to %s stopped without finishing\n", what);
  std::abort();
}

}  // namespace detail
}  // namespace tamblorix::base::runtime
