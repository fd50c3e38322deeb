#pragma once

// Whether a remote store decides a race of create-only writes (PUT with "If-None-Match: *") of
// one name. A store that ignores the condition, or checks it apart from the write, may tell
// several writers that each of them created the object; one that checks the condition only
// against a finished object passes a single overwrite test all the same. So the health checks
// race writers for real.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>

namespace tamblorix::provider_api::remote {

inline constexpr std::size_t kCreateOnlyRounds = 3;
inline constexpr std::size_t kCreateOnlyWriters = 8;

// Sends one create-only write of the name of round `round` (a fresh name per round) and tells
// whether the store accepted it.
using CreateOnlyWrite = std::function<boost::asio::awaitable<bool>(std::size_t round)>;

// Runs kCreateOnlyRounds rounds of kCreateOnlyWriters concurrent writes; true only when exactly
// one writer won every round. `write` is called from tasks on the caller's executor.
[[nodiscard]] boost::asio::awaitable<bool> one_winner_every_round(CreateOnlyWrite write);

}  // namespace tamblorix::provider_api::remote
