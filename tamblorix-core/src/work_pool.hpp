#pragma once

// Two small tools for the import's pipeline: a fixed set of threads running jobs from a bounded
// queue, and a fixed set of reused buffers handed out one at a time. Both bound what the
// pipeline holds in memory, whatever the size of the files.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tamblorix/base/secret.hpp"

namespace tamblorix::core::work {

// Runs submitted jobs on up to `threads` threads, in the order submitted. A thread is started
// only when more jobs wait than threads are idle, so a pool sized for a large batch costs a
// small one little.
// Where no thread can be started the jobs run inside submit instead. Jobs may be submitted from
// any thread, including a job of another pool, but never from a job of the same pool: it could
// wait for itself.
class WorkPool {
 public:
  // At most `queued` jobs wait at a time; submit blocks beyond that.
  WorkPool(std::size_t threads, std::size_t queued);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  // Runs what is queued, then ends the threads. No submit may run meanwhile.
  ~WorkPool();

  void submit(std::move_only_function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  // Two conditions, each woken for one waiter at a time: a pool of many threads would otherwise
  // wake them all for every job.
  std::condition_variable ready_;  // a job is queued, or the pool stops
  std::condition_variable room_;   // a queued job was taken
  std::deque<std::move_only_function<void()>> jobs_;
  std::size_t max_threads_;
  std::size_t queued_;
  std::size_t idle_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Up to `count` wiping buffers of `size` bytes each, made when first needed, so that a batch of
// small files does not pay for buffers it never fills. take() blocks while all are in use; a
// buffer goes back with give(). Buffers are wiped when the pool goes, not between uses.
class BufferPool {
 public:
  BufferPool(std::size_t count, std::size_t size);
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  [[nodiscard]] std::span<std::uint8_t> take();
  void give(std::span<std::uint8_t> buffer);

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t count_;
  std::size_t size_;
  std::vector<base::SecretBytes> buffers_;
  std::vector<std::uint8_t*> free_;
};

}  // namespace tamblorix::core::work
