#include "work_pool.hpp"

#include <system_error>
#include <utility>

namespace tamblorix::core::work {

WorkPool::WorkPool(std::size_t threads, std::size_t queued) : queued_(queued < 1 ? 1 : queued) {
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: submit then runs the jobs itself
    }
  }
}

WorkPool::~WorkPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkPool::submit(std::move_only_function<void()> job) {
  if (threads_.empty()) {
    job();
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.size() < queued_; });
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void WorkPool::run() {
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    changed_.notify_all();
    job();
  }
}

BufferPool::BufferPool(std::size_t count, std::size_t size) : count_(count), size_(size) {
  buffers_.reserve(count);
}

std::span<std::uint8_t> BufferPool::take() {
  std::unique_lock lock(mutex_);
  if (free_.empty() && buffers_.size() < count_) {
    buffers_.emplace_back(size_);
    return {buffers_.back().data(), size_};
  }
  freed_.wait(lock, [&] { return !free_.empty(); });
  std::uint8_t* buffer = free_.back();
  free_.pop_back();
  return {buffer, size_};
}

void BufferPool::give(std::span<std::uint8_t> buffer) {
  {
    const std::lock_guard lock(mutex_);
    free_.push_back(buffer.data());
  }
  freed_.notify_one();
}

}  // namespace tamblorix::core::work
