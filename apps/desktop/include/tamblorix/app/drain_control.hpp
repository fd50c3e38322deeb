#pragma once

// DrainControl: whether the transfer drain of the open drive runs, and what is asked of it. At
// most one drain runs at a time: a request while one runs makes it look for work once more
// before it ends, instead of starting a second one beside it (two drains would take the same
// queue, and a drain's start counts transfers left running as interrupted).
//
// Thread use: any thread; each method takes the one mutex for its own update only.

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

namespace tamblorix::app::drain_control {

class DrainControl {
 public:
  DrainControl() = default;
  DrainControl(const DrainControl&) = delete;
  DrainControl& operator=(const DrainControl&) = delete;

  // Asks for a drain. True when none ran: the caller starts one, which runs until finish() lets
  // it end. False when one runs: it looks for work again before it ends.
  [[nodiscard]] bool request();
  // The stop token for the running drain's next round: a fresh one after a stop.
  [[nodiscard]] std::stop_token begin_round();
  // The running drain found nothing to do. True when it may end (nothing was asked of it since
  // its round began): the run is then over and whoever waits for idle() goes on. False: it runs
  // another round.
  [[nodiscard]] bool finish();
  // Stops the running round where it is (the drive is locking); a later request runs afresh.
  void stop();
  [[nodiscard]] bool running() const;
  // Completes once no drain runs (at once when none does).
  [[nodiscard]] boost::asio::awaitable<void> idle();

 private:
  using Resume = std::move_only_function<void()>;

  mutable std::mutex mutex_;
  bool running_ = false;
  bool again_ = false;
  std::stop_source stop_;
  std::deque<Resume> waiters_;
};

}  // namespace tamblorix::app::drain_control
