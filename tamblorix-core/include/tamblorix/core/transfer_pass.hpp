#pragma once

// One pass over a drive's transfer queue. Waiting statuses first (offline, locked); then the
// uploads, up to `upload_slots` of them in flight at once: whenever one ends, the next due upload
// starts, so the queue drains without pause until no upload is due. Then, one at a time, up to
// `download_slots` downloads, 256 remote deletions and 256 verifications. remote_copy transfers
// are never taken. Every transfer is hash-checked.
//
// A running upload reports how far it is about once a second: to the progress callback and into
// its row's bytes_completed, so that a listing of the queue taken meanwhile shows it running and
// how many of its bytes the provider has taken.
//
// Every status change and object-state change is a short transaction of its own; no transaction
// stays open while a provider works, and the pass reaches the catalogue only through its
// CatalogueAccess, one short job at a time, so the drive's other users interleave with it.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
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
// How often a running upload reports its progress.
inline constexpr std::chrono::milliseconds kProgressInterval{1000};

// The providers loaded for the drive, by provider id in its hyphenated text.
using Providers = std::unordered_map<std::string, provider_api::ProviderHandle>;

// Work on the drive's catalogue and local store. It is synchronous and short.
using CatalogueJob = std::function<Result<void>(db::Db&, const store::ObjectStore&)>;
// Runs one job with the drive to itself and answers the job's result; a failure to reach the
// drive (it was closed meanwhile) is an error like the job's own, and ends the pass.
using CatalogueAccess = std::function<boost::asio::awaitable<Result<void>>(CatalogueJob)>;

struct DrainInputs {
  CatalogueAccess catalogue;
  const Providers& providers;  // a transfer whose provider is missing is retried later
  ControlRegistry registry;    // shares its requests with the shell's copy
  std::uint64_t upload_slots = 3;    // uploads in flight at once
  std::uint64_t download_slots = 3;  // downloads taken by the pass
  // The pass's clock: every due test and every time written into a transfer row.
  std::int64_t now = 0;
  bool online = true;
  bool unlocked = true;
  ProgressFn progress{};  // called on the pass's own executor; empty for no reports
  std::chrono::milliseconds progress_every = kProgressInterval;  // of a running upload
  // A stop request ends the pass: provider calls in flight end where they wait and their
  // transfers are queued again as they were, with no failed attempt counted.
  std::stop_token stop{};
};

// Runs one pass over the first drive of the catalogue (none: four zero counts). A provider
// failure is the outcome of its transfer, never an error of the pass; the pass ends with an
// error on a catalogue failure, a transfer without an object or without an objects row, an
// object identifier that is not 32 lowercase hex digits, or a local store failure (the uploads
// in flight then still finish and are recorded). What was committed before stays; the transfer
// being handled stays running until the next pass counts it as interrupted. A pause or cancel
// request recorded while a provider call runs ends that call where it waits (an HTTP request in
// flight is dropped) and pauses or cancels the transfer, so a server that stalls cannot hold the
// pass.
// REQUIRES: an executor that runs one handler at a time (a strand, or a context run by one
// thread): the uploads in flight share the pass's state.
[[nodiscard]] boost::asio::awaitable<Result<DrainSummary>> drain(DrainInputs inputs);

// drain, with the catalogue and store used on the calling thread.
struct PassInputs {
  db::Db& db;                       // the drive's catalogue
  const Providers& providers;       // as in DrainInputs
  const store::ObjectStore& store;  // the drive's local object store
  ControlRegistry registry;
  std::uint64_t upload_slots = 3;
  std::uint64_t download_slots = 3;
  std::int64_t now = 0;
  bool online = true;
  bool unlocked = true;
  ProgressFn progress{};
  std::chrono::milliseconds progress_every = kProgressInterval;
  std::stop_token stop{};
};

// Runs drain to completion on a private event loop of the calling thread, so the catalogue never
// leaves it; provider calls of the uploads in flight interleave at their waits.
// REQUIRES: a blocking thread (never a worker of the runtime), which owns `db` for the call.
[[nodiscard]] Result<DrainSummary> drain_pass(PassInputs inputs);

}  // namespace tamblorix::core::transfers
