#pragma once

// HookedProvider: forwards every call and lets a test act in the middle of an upload: after each
// chunk of a put's body is pulled, and after a put has succeeded.
//
// Thread use: the hooks run on the thread that drives the put; set them while no pass runs.

#include <cstddef>
#include <cstdint>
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

  provider_api::Task<provider_api::PutResult> put_object(
      std::string key, provider_api::ByteStream body, std::optional<std::uint64_t> length,
      provider_api::PutOptions options) override {
    auto put = co_await inner()->put_object(
        key, provider_api::ByteStream(std::make_unique<Tap>(std::move(body), on_body_chunk)),
        length, options);
    if (put && on_put_done) on_put_done(key);
    co_return put;
  }

 private:
  class Tap final : public provider_api::ByteStreamSource {
   public:
    Tap(provider_api::ByteStream inner, std::function<void(std::size_t)> hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    boost::asio::awaitable<provider_api::StreamItem> next() override {
      provider_api::StreamItem item = co_await inner_.next();
      if (item && *item && hook_) hook_(chunks_++);
      co_return item;
    }

   private:
    provider_api::ByteStream inner_;
    std::function<void(std::size_t)> hook_;
    std::size_t chunks_ = 0;
  };
};

}  // namespace tamblorix::core::testing
