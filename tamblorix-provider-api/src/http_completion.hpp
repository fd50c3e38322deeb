#pragma once

// Completing an Asio operation from the HTTP client's strand: the caller's handler is erased
// into a Completion that keeps the caller's executor busy until it runs (a private io_context
// of block_on would otherwise return early) and resumes the caller on its own executor.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace tamblorix::provider_api::http::detail {

template <class T>
class Completion {
 public:
  virtual ~Completion() = default;
  // Hands `value` to the waiting operation on its own executor. Called at most once.
  virtual void complete(T value) = 0;
};

template <class T>
using CompletionPtr = std::unique_ptr<Completion<T>>;

template <class T, class Handler>
class HandlerCompletion final : public Completion<T> {
 public:
  explicit HandlerCompletion(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler_))) {}

  void complete(T value) override {
    auto executor = work_.get_executor();
    boost::asio::post(executor, [handler = std::move(handler_), value = std::move(value),
                                 work = std::move(work_)]() mutable {
      // The cancellation handler must not outlive the operation it cancels.
      auto slot = boost::asio::get_associated_cancellation_slot(handler);
      if (slot.is_connected()) slot.clear();
      std::move(handler)(std::move(value));
      work.reset();
    });
  }

 private:
  Handler handler_;
  boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
};

// Runs start(CompletionPtr<T>) on `strand` and waits for the value it completes with. When the
// waiting operation is cancelled, `cancel()` is posted to the strand; it must complete the
// operation soon (or find it already completed).
template <class T, class Strand, class Start, class Cancel>
boost::asio::awaitable<T> await_on(Strand strand, Start start, Cancel cancel) {
  auto initiate = [strand](auto handler, Start start_fn, Cancel cancel_fn) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([strand, cancel_fn](boost::asio::cancellation_type) {
        boost::asio::post(strand, cancel_fn);
      });
    }
    CompletionPtr<T> done =
        std::make_unique<HandlerCompletion<T, decltype(handler)>>(std::move(handler));
    boost::asio::post(strand, [start_fn = std::move(start_fn), done = std::move(done)]() mutable {
      start_fn(std::move(done));
    });
  };
  T value = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(T)>(
      initiate, boost::asio::use_awaitable, std::move(start), std::move(cancel));
  co_return value;
}

}  // namespace tamblorix::provider_api::http::detail
