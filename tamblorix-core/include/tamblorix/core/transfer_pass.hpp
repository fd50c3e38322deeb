#pragma once

// One pass over a drive's transfer queue: waiting statuses first (offline, locked), then, one
// transfer at a time, up to `upload_slots` uploads, `download_slots` downloads, 256 remote
// deletions and 256 verifications, each against its storage provider, hash-checked. Slots bound
// how many transfers of a direction one pass takes, not how many run at once. remote_copy
// transfers are never taken.
//
// Every status change and object-state change is a short transaction of its own; no transaction
// stays open while a provider works.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "tamblorix/core/db.hpp"
#include "tamblorix/core/store.hpp"
#include "tamblorix/core/transfer_control.hpp"
#include "tamblorix/core/transfer_queue.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"

namespace tamblorix::core::transfers {

// Remote deletions and verifications taken per pass, each.
inline constexpr std::uint64_t kMaintenanceSlots = 256;
// How long a provider's temporary file must lie untouched before a pass takes it for the leftover
// of a killed upload.
inline constexpr std::chrono::seconds kStaleTemporaryAge{3600};
// The most bytes a download gathers before it is stored.
inline constexpr std::uint64_t kDownloadBound = 64ull * 1024 * 1024;

// The providers loaded for the drive, by provider id in its hyphenated text.
using Providers = std::unordered_map<std::string, provider_api::ProviderHandle>;

struct PassInputs {
  db::Db& db;                       // the drive's catalogue
  const Providers& providers;       // a transfer whose provider is missing is retried later
  const store::ObjectStore& store;  // the drive's local object store
  ControlRegistry registry;         // shares its requests with the shell's copy
  std::uint64_t upload_slots = 3;
  std::uint64_t download_slots = 3;
  // The pass's clock: every due test and every time written into a transfer row.
  std::int64_t now = 0;
  bool online = true;
  bool unlocked = true;
  ProgressFn progress{};  // called on the pass's thread; empty for no reports
};

// Runs one pass over the first drive of the catalogue (none: four zero counts). Provider calls
// are awaited one at a time on a private event loop of the calling thread, so the catalogue
// never leaves it. A provider failure is the outcome of its transfer, never an error of the pass;
// the pass ends with an error on a catalogue failure, a transfer without an object or without an
// objects row, an object identifier that is not 32 lowercase hex digits, or a local store
// failure. What was committed before stays; the transfer being handled stays running until the
// next pass counts it as interrupted. A pause or cancel request recorded while a provider call
// runs ends that call where it waits (an HTTP request in flight is dropped) and pauses or
// cancels the transfer, so a server that stalls cannot hold the pass.
// REQUIRES: a blocking thread (never a worker of the runtime), which owns `db` for the call.
[[nodiscard]] Result<DrainSummary> drain_pass(PassInputs inputs);

}  // namespace tamblorix::core::transfers
