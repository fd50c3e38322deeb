#pragma once

// Small pieces that the WebDAV and S3 providers share: the health report, the bytes of the
// health probe, and the digest of a read-back.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/provider_api/hash_tap.hpp"
#include "tamblorix/provider_api/types.hpp"

namespace tamblorix::provider_api::remote {

inline HealthReport report(bool reachable, bool writable, std::string message) {
  return {reachable, writable, std::move(message)};
}

// A store that is reachable and writable but lets several create-only writers of one name win.
inline HealthReport writable_without_create_only(std::string message) {
  HealthReport healthy = report(true, true, std::move(message));
  healthy.create_only_atomic = false;
  return healthy;
}

// What the health check writes: once to learn whether the store takes writes, and by racing
// create-only writers to learn whether it decides their race.
inline SharedBytes probe_bytes() {
  constexpr std::string_view kProbe = "probe";
  return std::make_shared<const Bytes>(kProbe.begin(), kProbe.end());
}

inline Hash32 blake3_of(const Bytes& bytes) {
  const auto tap = HashTap::create();
  tap->update(bytes.data(), bytes.size());
  return tap->finalize().second;
}

}  // namespace tamblorix::provider_api::remote
