#pragma once

// HookedProvider: forwards every call and lets a test act in the middle of an upload: after each
// chunk of a put's body is pulled, and after a put has succeeded; it can make each chunk take a
// while, as a slow link does, and counts the puts under way.
//
// Thread use: the hooks run on the thread that drives the put; set them while no pass runs.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tamblorix/provider_api/testing/forwarding_provider.hpp"

namespace tamblorix::core::testing {

class HookedProvider final : public provider_api::testing::ForwardingProvider {
 public:
  using ForwardingProvider::ForwardingProvider;

  // Called with the number of each chunk (from 0) once the provider has pulled it.
  std::function<void(std::size_t chunk)> on_body_chunk;
  // Called with the key once a put has succeeded, before the caller learns of it.
  std::function<void(const std::string& key)> on_put_done;
  // Waited, without blocking the thread, after each chunk is pulled.
  std::chrono::milliseconds chunk_delay{0};
  // Puts under way now, and the most that were under way at once.
  std::size_t in_flight = 0;
  std::size_t most_in_flight = 0;

  provider_api::Task<provider_api::PutResult> put_object(
      std::string key, provider_api::ByteStream body, std::optional<std::uint64_t> length,
      provider_api::PutOptions options) override {
    most_in_flight = std::max(most_in_flight, ++in_flight);
    auto tapped =
        provider_api::ByteStream(std::make_unique<Tap>(std::move(body), on_body_chunk, chunk_delay));
    auto put = co_await inner()->put_object(key, std::move(tapped), length, options);
    --in_flight;
    if (put && on_put_done) on_put_done(key);
    co_return put;
  }

 private:
  class Tap final : public provider_api::ByteStreamSource {
   public:
    Tap(provider_api::ByteStream inner, std::function<void(std::size_t)> hook,
        std::chrono::milliseconds delay)
        : inner_(std::move(inner)), hook_(std::move(hook)), delay_(delay) {}
    boost::asio::awaitable<provider_api::StreamItem> next() override {
      provider_api::StreamItem item = co_await inner_.next();
      if (item && *item && hook_) hook_(chunks_++);
      if (delay_.count() > 0) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay_);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      co_return item;
    }

   private:
    provider_api::ByteStream inner_;
    std::function<void(std::size_t)> hook_;
    std::chrono::milliseconds delay_;
    std::size_t chunks_ = 0;
  };
};

}  // namespace tamblorix::core::testing
