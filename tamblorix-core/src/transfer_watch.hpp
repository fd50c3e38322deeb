#pragma once

// What ends a transfer's provider call early: the user's pause or cancel request, or a stop of
// the whole pass. Private to the transfer pass.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/core/transfer_control.hpp"

namespace tamblorix::core::transfers::watch {

enum class Interrupt { kNone, kPause, kCancel, kStop };

// How often a running provider call looks for a request. Reading the registry is one lookup
// under its mutex, so a short interval costs nothing worth counting.
inline constexpr std::chrono::milliseconds kRequestPoll{50};

// What a watch looks at besides the call, and what it does meanwhile.
struct Watched {
  ControlRegistry registry;
  contracts::ids::TransferId id;
  std::stop_token stop;
  // Runs about every `tick_every` while the call runs (a progress report); may wait.
  std::function<boost::asio::awaitable<void>()> tick{};
  std::chrono::milliseconds tick_every{1000};
};

inline Interrupt interrupt_of(const Watched& w) {
  if (w.stop.stop_requested()) return Interrupt::kStop;
  switch (w.registry.signal(w.id)) {
    case ControlSignal::kCancel:
      return Interrupt::kCancel;
    case ControlSignal::kPause:
      return Interrupt::kPause;
    case ControlSignal::kNone:
      break;
  }
  return Interrupt::kNone;
}

// Completes with the first interrupt; runs until it is cancelled when none comes.
inline boost::asio::awaitable<Interrupt> first_interrupt(Watched w) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto next_tick = std::chrono::steady_clock::now() + w.tick_every;
  for (;;) {
    if (const Interrupt found = interrupt_of(w); found != Interrupt::kNone) co_return found;
    if (w.tick && std::chrono::steady_clock::now() >= next_tick) {
      co_await w.tick();
      next_tick = std::chrono::steady_clock::now() + w.tick_every;
    }
    timer.expires_after(w.tick ? std::min(kRequestPoll, w.tick_every) : kRequestPoll);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return Interrupt::kNone;  // the call ended first
  }
}

// A call that an interrupt may cut short: exactly one of the two is set.
template <class T>
struct Raced {
  std::optional<T> value;
  Interrupt interrupt = Interrupt::kNone;
};

// The racing operator needs a default-constructible result; an optional always is.
template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> call) {
  co_return co_await std::move(call);
}

// Runs `call` until it ends or an interrupt comes, whichever is first. An interrupt cancels the
// call where it waits: an HTTP request in flight is dropped, so a server that stalls or trickles
// cannot hold the transfer until its stall limit, nor for ever when it keeps the connection
// barely alive.
template <class T>
boost::asio::awaitable<Raced<T>> until_interrupt(boost::asio::awaitable<T> call, Watched w) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ended = co_await (optional_of(std::move(call)) || first_interrupt(std::move(w)));
  if (ended.index() == 1) co_return Raced<T>{std::nullopt, std::get<1>(ended)};
  co_return Raced<T>{std::move(std::get<0>(ended)), Interrupt::kNone};
}

}  // namespace tamblorix::core::transfers::watch
