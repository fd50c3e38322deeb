/*
 * Races create-only writes of one name, counts the accepted ones, then tries the same name once
 * more when the race is over. The first round without exactly one acceptance ends the probe with
 * false. The stream source here supplies a payload that arrives late.
 */
#include "create_only_probe.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <vector>

#include "remote_support.hpp"

namespace tamblorix::provider_api::remote {

namespace asio = boost::asio;

namespace {

class LateSource final : public ByteStreamSource {
 public:
  asio::awaitable<StreamItem> next() override {
    // The second call ends the stream, so the pause and the payload come once.
    if (sent_) co_return std::nullopt;
    sent_ = true;
    asio::steady_timer pause(co_await asio::this_coro::executor, kCreateOnlyBodyDelay);
    co_await pause.async_wait(asio::use_awaitable);
    co_return StreamItem(probe_bytes());
  }

 private:
  bool sent_ = false;
};

}  // namespace

http::RequestBody late_probe_body() {
  return http::RequestBody::from_stream(ByteStream(std::make_unique<LateSource>()),
                                        probe_bytes()->size());
}

asio::awaitable<bool> one_winner_every_round(CreateOnlyWrite write) {
  const auto executor = co_await asio::this_coro::executor;
  for (std::size_t round = 0; round < kCreateOnlyRounds; ++round) {
    using Writer = decltype(asio::co_spawn(executor, write(round), asio::deferred));
    std::vector<Writer> writers;
    writers.reserve(kCreateOnlyWriters);
    for (std::size_t i = 0; i < kCreateOnlyWriters; ++i) {
      // A deferred operation does nothing yet: the writers start together when the group below is
      // awaited.
      writers.push_back(asio::co_spawn(executor, write(round), asio::deferred));
    }
    auto [order, failures, accepted] =
        co_await asio::experimental::make_parallel_group(std::move(writers))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    std::size_t winners = 0;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      // A writer that threw has a non-null failure and counts as a loser.
      if (!failures[i] && accepted[i]) ++winners;
    }
    // A writer that comes after the race must lose too: a store that ignores the condition may
    // still refuse writes that overlap.
    if (winners == 1 && co_await write(round)) ++winners;
    // One race winner plus an accepted late write makes 2 and fails the round, as does 0 when no
    // racer succeeded.
    if (winners != 1) co_return false;
  }
  co_return true;
}

}  // namespace tamblorix::provider_api::remote
