/*
 * Runs jobs on threads started on demand and lends out reusable buffers, each pool guarding its
 * state with one mutex. submit queues a job at the back and run takes it from the front, which
 * makes room for a blocked submit; take and give pass buffers through a free list.
 */
#include "work_pool.hpp"

#include <system_error>
#include <utility>

namespace tamblorix::core::work {

WorkPool::WorkPool(std::size_t threads, std::size_t queued)
    : max_threads_(threads), queued_(queued < 1 ? 1 : queued) {
  threads_.reserve(threads);
}

WorkPool::~WorkPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkPool::submit(std::move_only_function<void()> job) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return jobs_.size() < queued_; });
  // With two threads idle, a third queued job starts a thread. A thread just notified still counts
  // as idle, but its job is still queued too, so the comparison holds.
  jobs_.push_back(std::move(job));
  // Each idle thread takes one queued job; a job beyond them gets a thread of its own.
  if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // Fewer threads, or none: the job waits for a running one, or runs below.
    }
  }
  // With no thread to drain the queue, its back is the job just pushed. It runs unlocked, so other
  // callers can submit meanwhile.
  if (threads_.empty()) {
    auto here = std::move(jobs_.back());
    jobs_.pop_back();
    lock.unlock();
    here();
    return;
  }
  lock.unlock();
  ready_.notify_one();
}

void WorkPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // Stopping ends a thread only once the queue is empty.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    room_.notify_one();
    job();
    lock.lock();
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
