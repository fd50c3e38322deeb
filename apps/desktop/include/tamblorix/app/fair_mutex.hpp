#pragma once

// FairMutex: an asynchronous mutex for Asio coroutines that serves its waiters strictly in
// arrival order and may be held across co_await. A waiter suspends instead of blocking its
// thread; on release the lock passes straight to the oldest waiter, so no late arrival can slip
// in between.
//
// Thread use: lock and release from any thread. A resumed waiter continues on its own executor.
// REQUIRES at destruction: no coroutine is waiting (a waiter keeps its executor's work count
// up until it is resumed).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tamblorix::app::fair_mutex {

class FairMutex {
 public:
  // Ownership of the lock. Releases it when destroyed, also while an exception unwinds the
  // holder's frame.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    [[nodiscard]] bool owns_lock() const { return mutex_ != nullptr; }
    // Releases early; a second call does nothing.
    void release();

   private:
    friend class FairMutex;
    explicit Guard(FairMutex* mutex) : mutex_(mutex) {}
    FairMutex* mutex_ = nullptr;
  };

  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  // Waits for the lock behind every earlier waiter.
  [[nodiscard]] boost::asio::awaitable<Guard> lock();
  // The lock when it is free and nobody waits, else nothing.
  [[nodiscard]] std::optional<Guard> try_lock();

 private:
  using Resume = std::move_only_function<void()>;
  void enqueue(Resume resume);
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<Resume> waiters_;
};

}  // namespace tamblorix::app::fair_mutex
