#pragma once

// The sync pass: brings this device's copy of the drive's journals up to date with the primary
// provider and publishes this device's own journal there, in four steps that always run in this
// order: this device's own device_added entry is made sure of; the other devices' heads are
// listed, checked and their new entries fetched, verified and stored; the stored entries are
// applied; this device's unpublished entries and then its signed head are written.
//
// Provider calls are made one after another, each awaited before the next starts, except the
// push's writes of this device's entries, which run several at a time (the head is written once
// they are all on the provider). Every stored remote entry and every last-pushed mark is
// committed before the pass goes on past it, and the mark never passes an entry that is not yet
// on the provider, so a pass that ends early leaves everything before that point complete; a
// failed pass returns only its error (its counters are lost).
//
// Thread use: a blocking thread runs the pass to completion (block_on); the catalogue connection
// is the pass's alone while it runs and never leaves that thread. The push's entry writes run on
// threads of its own, which call only the provider: it must take calls from several threads.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/base/bytes.hpp"
#include "tamblorix/core/db.hpp"
#include "tamblorix/core/lifecycle_session.hpp"
#include "tamblorix/provider_api/storage_provider.hpp"
#include "tamblorix/sync/engine.hpp"
#include "tamblorix/sync/error.hpp"
#include "tamblorix/sync/identity.hpp"

namespace tamblorix::sync::engine {

// Largest objects read whole: a head (own, other or read back) and an entry.
inline constexpr std::uint64_t kHeadReadBound = 65'536;
inline constexpr std::uint64_t kEntryReadBound = 1'048'576;
// Most entries of one device that may wait unapplied, stored ones and newly fetched together.
inline constexpr std::uint64_t kUnappliedBudget = 50'000;
// The one listing the pass makes.
inline constexpr std::string_view kHeadsPrefix = "heads/";
// A listing of heads that is still not done after this many pages is refused: a server that
// keeps handing out tokens would otherwise hold the pass, and the drive with it, for ever.
inline constexpr std::size_t kMaxHeadPages = 1'000;
// Pulled entries are committed in groups of at most this many (one transaction each), and always
// before an integrity event is recorded and before the device's chain ends.
inline constexpr std::size_t kPullCommitGroup = 1024;

// What the report's warnings say, one code each.
// The provider lets a create-only write replace an existing object, so a replaced entry of
// this device is no longer refused at push and found by reading it back.
inline constexpr std::string_view kWarnCreateOnlyNotAtomic = "create_only_not_atomic";

// What the caller knows of the provider beyond its flags.
struct PassOptions {
  // HealthReport::create_only_atomic of the provider's last health check; unknown when absent.
  std::optional<bool> create_only_atomic{};
};

// The report of a pass: the five counters of SyncReport and the warnings of this pass.
struct PassReport {
  SyncReport counts;
  std::vector<std::string> warnings;

  friend bool operator==(const PassReport&, const PassReport&) = default;
};

// Reads one object whole: nothing when the provider has no object under `key`; a body longer
// than `bound` or any other provider failure is `provider` with the failure's kind code.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<base::Bytes>>> fetch_bytes(
    provider_api::StorageProvider& provider, std::string key, std::uint64_t bound);

// The device texts of the objects under "heads/": keys "heads/" + a non-empty rest without "/",
// sorted by bytes, duplicates removed. Pages are followed until the provider sends no token;
// a listing failure is `provider` with its kind code. A token the listing has already handed
// out, or more than kMaxHeadPages pages, is `provider` "provider_internal_error" (logged).
[[nodiscard]] boost::asio::awaitable<Result<std::vector<std::string>>> list_head_devices(
    provider_api::StorageProvider& provider);

// The drive that the first journal entry of `device` on the provider names ("driveId"), when
// that entry is there and reads as an entry. No signature is checked: the answer only tells one
// drive's journals from another's, it admits nothing. A provider failure is `provider`.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> drive_of_device(
    provider_api::StorageProvider& provider, std::string device);

// The id of a drive other than `drive_text` whose journals lie on the provider (by
// drive_of_device for every device with a head), or none: a folder that already holds another
// drive's data is not one this drive may write into.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<std::string>>> other_drive_on(
    provider_api::StorageProvider& provider, std::string drive_text);

// The detail of the drive error that ends a pass whose provider holds another drive's journals.
inline constexpr std::string_view kOtherDriveDetail = "provider:other_drive";

// One sync pass. Ends with the first failure that is not one device's integrity failure:
// a provider failure reading a head or during the push, a database failure, rollback_detected
// (recorded, later devices not visited), equivocation at the push (recorded), a head read back
// with other bytes (recorded as "head_readback_mismatch", `provider` "integrity_mismatch"), a
// failure of ensure_self_announced or apply_pending, or a failure to record an integrity event.
// Integrity failures of one other device (a bad head, a head of another device, a forged,
// replayed or broken chain, more than kUnappliedBudget entries waiting) are recorded as
// "sync_integrity_failure" audit events with the error's code, and the pass goes on with the
// next device. A head key that is not a device this drive knows (not canonical lowercase UUID
// text, or no devices row) is "unknown_device"; when that device's first entry names another
// drive, the pass ends before it writes anything to the provider with the drive error
// invalid_input kOtherDriveDetail. Each refusal is recorded once, however many passes meet it. An
// entry missing below a device's signed head (a gap) ends that device's chain without failing the
// pass: the gap is kept (journal_gaps.hpp) and, when it is new, recorded once as "journal_gap"
// naming the device.
[[nodiscard]] boost::asio::awaitable<Result<PassReport>> sync_pass(
    core::db::Db& db, const core::lifecycle::DriveSession& session,
    const identity::DeviceIdentity& identity, provider_api::StorageProvider& provider,
    PassOptions options = {});

}  // namespace tamblorix::sync::engine
