#pragma once

// Whether a remote store decides a race of create-only writes (PUT with "If-None-Match: *") of
// one name. A store that ignores the condition, or checks it apart from the write, may tell
// several writers that each of them created the object; one that checks the condition only
// against a finished object passes a single overwrite test all the same. So the health checks
// race writers for real.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

#include "http_client.hpp"

namespace tamblorix::provider_api::remote {

inline constexpr std::size_t kCreateOnlyRounds = 3;
inline constexpr std::size_t kCreateOnlyWriters = 8;
// How long after its head a racing writer sends its body.
inline constexpr std::chrono::milliseconds kCreateOnlyBodyDelay{150};

// The body of a racing writer: the five probe bytes, sent kCreateOnlyBodyDelay after the head.
// The heads of a round then all reach the store before any of its writes can be complete, as
// they would from writers over slow links: a store that checks the condition when a head comes
// and writes only when the body is in lets them all through, however fast it is.
[[nodiscard]] http::RequestBody late_probe_body();

// Sends one create-only write of the name of round `round` (a fresh name per round) and tells
// whether the store accepted it.
using CreateOnlyWrite = std::function<boost::asio::awaitable<bool>(std::size_t round)>;

// Runs kCreateOnlyRounds rounds of kCreateOnlyWriters concurrent writes and one more write once
// they are answered; true only when exactly one writer won every round. `write` is called from
// tasks on the caller's executor.
[[nodiscard]] boost::asio::awaitable<bool> one_winner_every_round(CreateOnlyWrite write);

}  // namespace tamblorix::provider_api::remote
