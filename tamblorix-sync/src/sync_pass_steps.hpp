#pragma once

// The steps of one sync pass and what they share. Private to the engine's pass.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tamblorix/sync/sync_pass.hpp"

namespace tamblorix::sync::engine::pass {

using core::db::Db;

// One running pass: its inputs, its texts and what it has counted so far.
struct Pass {
  Db& db;
  const DriveSession& session;
  const DeviceIdentity& identity;
  provider_api::StorageProvider& provider;
  std::string drive_text;  // the drive id, lowercase hyphenated
  std::string own_text;    // this device's id, the same form
  PassReport report{};

  // Appends an integrity audit event with `code` about `subject` (naming `device` when given) and
  // counts it, unless that refusal was recorded before (apply::audit_integrity). Its failure ends
  // the pass.
  [[nodiscard]] Result<void> record(std::string_view code, std::string_view subject,
                                    const std::optional<contracts::ids::DeviceId>& device = {});
};

// The entry key of `device` and `seq`.
[[nodiscard]] std::string entry_key(std::string_view device, std::uint64_t seq);
// The head key of `device`.
[[nodiscard]] std::string head_key(std::string_view device);
// What a refusal of `bytes` that `device` wrote is about: the device and a digest of the bytes.
[[nodiscard]] std::string refused_bytes(std::string_view device, base::ByteView bytes);

// The pull step: every other device's head, checks and new entries.
[[nodiscard]] boost::asio::awaitable<Result<void>> pull(Pass& pass);
// The push step: this device's unpublished entries, then its head.
[[nodiscard]] boost::asio::awaitable<Result<void>> push(Pass& pass);

}  // namespace tamblorix::sync::engine::pass
