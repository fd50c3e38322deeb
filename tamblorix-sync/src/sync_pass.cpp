// The sync pass as a whole: whole-object reads, the listing of heads, and the four steps.

#include "tamblorix/sync/sync_pass.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "sync_pass_steps.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/blake3.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/sync/apply.hpp"

namespace tamblorix::sync::engine {

using error::SyncError;
using provider_api::ProviderErrorKind;

namespace pass {

// The count rises only after the audit call has succeeded. Callers in the pull return this result
// as their own, so a refused device is noted and the pass goes on, unless the audit itself fails.
Result<void> Pass::record(std::string_view code, std::string_view subject,
                          const std::optional<contracts::ids::DeviceId>& device) {
  if (TRY(apply::audit_integrity(db, session, code, subject, device))) {
    ++report.counts.integrity_failures;
  }
  return {};
}

// The same device and bytes give the same text, which lets a repeated refusal be recognised; a
// head with one changed byte gives a new subject.
std::string refused_bytes(std::string_view device, base::ByteView bytes) {
  const auto digest = crypto::blake3::blake3_hash(bytes);
  return std::string(device) + "/" + crypto::b64::encode(digest);
}

// Zero padding to twelve digits makes keys sort in sequence order up to that width: 7 becomes
// 000000000007. Longer numbers are written in full, and the 20 digits of the largest 64-bit value
// still fit the buffer.
std::string entry_key(std::string_view device, std::uint64_t seq) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%012llu", static_cast<unsigned long long>(seq));
  std::string key = "journal/";
  key.append(device).append("/").append(digits);
  return key;
}

std::string head_key(std::string_view device) { return std::string(kHeadsPrefix).append(device); }

}  // namespace pass

// An absent object is a success with an empty optional, so callers can tell it from a provider
// failure. The key is taken by value so that the coroutine owns it across its suspensions.
boost::asio::awaitable<Result<std::optional<base::Bytes>>> fetch_bytes(
    provider_api::StorageProvider& provider, std::string key, std::uint64_t bound) {
  auto got = co_await provider.get_object(std::move(key));
  if (!got) {
    if (got.error().kind() == ProviderErrorKind::kObjectNotFound) {
      co_return std::optional<base::Bytes>{};
    }
    co_return std::unexpected(SyncError::from(got.error()));
  }
  auto bytes = co_await provider_api::bytes_from_stream(std::move(*got), bound);
  if (!bytes) co_return std::unexpected(SyncError::from(bytes.error()));
  co_return std::optional<base::Bytes>(std::move(*bytes));
}

boost::asio::awaitable<Result<std::vector<std::string>>> list_head_devices(
    provider_api::StorageProvider& provider) {
  std::vector<std::string> devices;
  std::optional<std::string> token;
  std::set<std::string> tokens_seen;
  for (std::size_t page_number = 1;; ++page_number) {
    auto page = co_await provider.list_objects(std::string(kHeadsPrefix), token);
    if (!page) co_return std::unexpected(SyncError::from(page.error()));
    for (const auto& object : page->objects) {
      // Keeps only keys with exactly one segment after the prefix; a key that is the bare prefix
      // or has a further slash names no device.
      if (!object.key.starts_with(kHeadsPrefix)) continue;
      std::string rest = object.key.substr(kHeadsPrefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos) continue;
      devices.push_back(std::move(rest));
    }
    // Checked before the page limit, so a listing that ends exactly on page kMaxHeadPages still
    // succeeds.
    if (!page->continuation_token) break;
    // A token handed out before leads round in a circle; too many pages never end in practice.
    const bool repeated = !tokens_seen.insert(*page->continuation_token).second;
    if (repeated || page_number >= kMaxHeadPages) {
      spdlog::warn("listing of heads does not end: pass stopped pages={} repeated_token={}",
                   page_number, repeated);
      co_return std::unexpected(
          SyncError::from(provider_api::ProviderError::internal("listing of heads does not end")));
    }
    token = std::move(page->continuation_token);
  }
  // unique drops only neighbouring duplicates, hence the sort first. The sorted list is also the
  // order in which the pull visits devices.
  std::stable_sort(devices.begin(), devices.end());
  devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
  co_return devices;
}

// Asks the device's first entry which drive it belongs to. Missing, unparsable or oddly shaped
// content yields an empty optional, not a failure; only a failed fetch is an error. No signature
// is verified, so this works for devices whose key is not held, as in pull_device.
boost::asio::awaitable<Result<std::optional<std::string>>> drive_of_device(
    provider_api::StorageProvider& provider, std::string device) {
  auto fetched = co_await fetch_bytes(provider, pass::entry_key(device, 1), kEntryReadBound);
  const auto bytes = CO_TRY(std::move(fetched));
  if (!bytes) co_return std::optional<std::string>{};
  const auto parsed = crypto::jsonguard::parse_hardened(
      base::ByteView(*bytes), {.max_bytes = journal::kMaxEntryBytes,
                               .max_depth = journal::kMaxJsonDepth});
  if (!parsed || !parsed->is_object()) co_return std::optional<std::string>{};
  const auto drive = parsed->find("driveId");
  if (drive == parsed->end() || !drive->is_string()) co_return std::optional<std::string>{};
  co_return std::optional<std::string>(drive->get<std::string>());
}

// Returns the first differing drive in device order and stops there. Devices whose first entry
// names no drive are passed over, so an empty result means that none named another drive.
boost::asio::awaitable<Result<std::optional<std::string>>> other_drive_on(
    provider_api::StorageProvider& provider, std::string drive_text) {
  auto listed = co_await list_head_devices(provider);
  const auto devices = CO_TRY(std::move(listed));
  for (const std::string& device : devices) {
    auto named = co_await drive_of_device(provider, device);
    const auto drive = CO_TRY(std::move(named));
    if (drive && *drive != drive_text) co_return drive;
  }
  co_return std::optional<std::string>{};
}

// The references are kept in the coroutine and in Pass, so the caller must keep all four objects
// alive until the awaitable has finished.
boost::asio::awaitable<Result<PassReport>> sync_pass(core::db::Db& db,
                                                     const core::lifecycle::DriveSession& session,
                                                     const identity::DeviceIdentity& identity,
                                                     provider_api::StorageProvider& provider,
                                                     PassOptions options) {
  pass::Pass run{.db = db,
                 .session = session,
                 .identity = identity,
                 .provider = provider,
                 .drive_text = session.drive_id().to_string(),
                 .own_text = identity.device_id().to_string()};
  if (options.create_only_atomic == false) {
    spdlog::warn(
        "provider lets create-only writes replace objects: replaced entries are found "
        "only by reading them back");
    run.report.warnings.emplace_back(kWarnCreateOnlyNotAtomic);
  }
  // The order matters: the device is announced first, the pull runs before the push so that
  // finding another drive's journals stops the pass before anything is written to the provider,
  // and pending entries are applied once the new ones are stored. A failing step skips the rest,
  // and the caller then gets the error instead of the report.
  CO_TRY(ensure_self_announced(db, session, identity));
  auto pulled = co_await pass::pull(run);
  CO_TRY(std::move(pulled));
  CO_TRY(apply_pending(db, session, run.report.counts));
  auto pushed = co_await pass::push(run);
  CO_TRY(std::move(pushed));
  // The move is spelled out because a member of a local object is not moved implicitly on return.
  co_return std::move(run.report);
}

}  // namespace tamblorix::sync::engine
