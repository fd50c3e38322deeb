// The pull step: the other devices' heads, their checks against what this device holds, and
// their new entries, verified and stored.

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sync_pass_steps.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/sync/journal_gaps.hpp"
#include "tamblorix/sync/store_rows.hpp"
#include "write_scope.hpp"

namespace tamblorix::sync::engine::pass {
namespace {

using contracts::ids::DriveId;
using error::SyncError;
using journal::HeadObject;
using store_rows::DeviceRow;

// What fetching one device's chain did: how many entries are stored for good, the failure that
// ended it, if any, and the first entry below the head that the provider did not have, if the
// chain stopped there.
struct ChainOutcome {
  std::uint64_t stored = 0;
  std::optional<SyncError> failure;
  std::optional<std::uint64_t> gap_at;
};

// Stored entries are committed in groups; every outcome leaves the catalogue as committing each
// entry alone would, since each group is committed before the chain ends or anything is
// recorded, and an insert that fails changes nothing of the group (one statement each).
Result<void> store(CommitGroup& group, Db& db, const DriveId& drive,
                   const journal::SignedEntry& entry) {
  TRY(group.open());
  TRY(store_rows::insert_entry(db, drive, entry, std::nullopt));
  return group.add();
}

// Only the canonical text of an id names a device: a braced, URN or upper-case spelling of a
// known device would be another key for the same journal.
std::optional<contracts::ids::DeviceId> canonical_device(std::string_view text) {
  auto parsed = contracts::ids::DeviceId::parse(text);
  if (!parsed || parsed->to_string() != text) return std::nullopt;
  return *parsed;
}

// What this device holds of `device`'s journal against what the provider and the head say now.
boost::asio::awaitable<Result<void>> check_no_equivocation(Pass& pass, const std::string& device,
                                                           const HeadObject& head,
                                                           std::uint64_t stored) {
  if (stored == 0) co_return Result<void>{};
  const DriveId& drive = pass.session.drive_id();
  const std::uint64_t s = std::min(head.latest_seq, stored);
  const auto row = CO_TRY(store_rows::entry_by_seq(pass.db, drive, device, s));
  if (row) {
    const auto local = CO_TRY(CO_TRY(row->to_signed_entry()).to_transport_json());
    auto fetched = co_await fetch_bytes(pass.provider, entry_key(device, s), kEntryReadBound);
    const auto remote = CO_TRY(std::move(fetched));
    if (!remote) {
      spdlog::warn("journal entry missing remotely device={} seq={}", device, s);
    } else if (*remote != local) {
      co_return std::unexpected(SyncError::equivocation(device, s));
    }
  }
  if (head.latest_seq > stored) co_return Result<void>{};
  const auto at_head = CO_TRY(store_rows::entry_by_seq(pass.db, drive, device, head.latest_seq));
  if (at_head && at_head->entry_hash != head.latest_entry_hash) {
    co_return std::unexpected(SyncError::equivocation(device, head.latest_seq));
  }
  co_return Result<void>{};
}

// Entries fetched ahead and checked together: at most this many, and no more once they hold
// this many bytes (an entry may be up to kEntryReadBound).
constexpr std::uint64_t kVerifyBatch = 128;
constexpr std::size_t kVerifyBatchBytes = 4 << 20;
// Threads that check one batch's signatures, which are most of a pull's work.
constexpr unsigned kVerifyThreads = 4;
// Fewer entries than this are checked on the pass's own thread.
constexpr std::size_t kVerifyAloneBelow = 8;

// Every check of each entry in `batch` that does not need the entry before it, in the batch's
// order.
std::vector<std::optional<Result<journal::SignedEntry>>> verify_unlinked(
    const std::vector<base::Bytes>& batch, std::string_view drive_text, base::ByteView key) {
  std::vector<std::optional<Result<journal::SignedEntry>>> out(batch.size());
  const auto check = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < batch.size(); i += step) {
      out[i].emplace(journal::verify_entry_unlinked(batch[i], drive_text, key));
    }
  };
  const unsigned threads =
      std::min(kVerifyThreads, std::max(1u, std::thread::hardware_concurrency()));
  if (batch.size() < kVerifyAloneBelow || threads == 1) {
    check(0, 1);
    return out;
  }
  std::vector<std::jthread> helpers;
  unsigned started = 1;
  for (; started < threads; ++started) {
    try {
      helpers.emplace_back(check, started, threads);
    } catch (const std::system_error& e) {
      spdlog::warn("no thread for checking entries detail={}", e.what());
      break;
    }
  }
  // The shares of helpers that could not be started are checked here.
  for (unsigned t = started; t < threads; ++t) check(t, threads);
  check(0, threads);
  helpers.clear();  // joins them
  return out;
}

// Fetches, verifies and stores `device`'s entries after `stored` up to the head; an entry the
// provider does not have ends the chain there, in `gap_at`. Entries are fetched a batch ahead
// and their signatures checked together, but each is judged and stored in order, so the chain
// ends at the first failing entry, with its first failing check, as when taken one by one.
boost::asio::awaitable<Result<void>> fetch_entries(Pass& pass, CommitGroup& group,
                                                   const std::string& device, const DeviceRow& row,
                                                   const HeadObject& head, std::uint64_t stored,
                                                   std::optional<std::uint64_t>& gap_at) {
  const DriveId& drive = pass.session.drive_id();
  journal::Hash parent = CO_TRY(store_rows::chain_tip(pass.db, drive, device));
  const std::uint64_t waiting =
      CO_TRY(store_rows::count_unapplied_for_device(pass.db, drive, device));
  const std::uint64_t budget = waiting >= kUnappliedBudget ? 0 : kUnappliedBudget - waiting;
  std::uint64_t fetched = 0;
  for (std::uint64_t seq = stored + 1; seq <= head.latest_seq;) {
    if (fetched >= budget) co_return std::unexpected(SyncError::journal_buffer_overflow(device));
    // Never past the head or the budget, so nothing is fetched that one by one would not be.
    const std::uint64_t wanted =
        std::min({kVerifyBatch, head.latest_seq - seq + 1, budget - fetched});
    std::vector<base::Bytes> batch;
    std::size_t held = 0;
    std::optional<SyncError> fetch_failure;
    bool gap = false;
    while (batch.size() < wanted && held < kVerifyBatchBytes) {
      auto got = co_await fetch_bytes(pass.provider, entry_key(device, seq + batch.size()),
                                      kEntryReadBound);
      if (!got) {
        fetch_failure = std::move(got).error();
        break;
      }
      if (!*got) {
        gap = true;
        break;
      }
      held += (*got)->size();
      batch.push_back(std::move(**got));
    }
    auto checked = verify_unlinked(batch, pass.drive_text, row.public_signing_key);
    for (auto& result : checked) {
      auto entry = CO_TRY(std::move(*result));
      CO_TRY(journal::verify_link(entry, parent));
      if (entry.device_id != device || entry.seq != seq) {
        co_return std::unexpected(SyncError::malformed("entry:key_mismatch"));
      }
      CO_TRY(store(group, pass.db, drive, entry));
      parent = entry.entry_hash;
      ++fetched;
      ++seq;
    }
    if (fetch_failure) co_return std::unexpected(std::move(*fetch_failure));
    if (gap) {
      spdlog::warn("gap in remote journal: stopping here device={} seq={}", device, seq);
      gap_at = seq;
      co_return Result<void>{};
    }
  }
  if (head.latest_seq != 0 && parent != head.latest_entry_hash) {
    co_return std::unexpected(SyncError::equivocation(device, head.latest_seq));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<ChainOutcome> fetch_chain(Pass& pass, const std::string& device,
                                                 const DeviceRow& row, const HeadObject& head,
                                                 std::uint64_t stored) {
  CommitGroup group(pass.db, kPullCommitGroup);
  ChainOutcome outcome;
  auto fetched = co_await fetch_entries(pass, group, device, row, head, stored, outcome.gap_at);
  // What was stored before a failure stays: the group is committed either way.
  auto committed = group.commit();
  outcome.stored = group.committed();
  if (!fetched) {
    outcome.failure = std::move(fetched).error();
  } else if (!committed) {
    outcome.failure = std::move(committed).error();
  }
  co_return outcome;
}

// Keeps the gap of `device` in step with what this pass found: a gap not kept yet (or one that
// now starts at another entry) is kept from now and audited, once; one kept already follows the
// head; none found (the chain reached the head) forgets a kept one.
Result<void> note_gap(Pass& pass, const contracts::ids::DeviceId& device,
                      std::optional<std::uint64_t> gap_at, std::uint64_t head_seq) {
  const DriveId& drive = pass.session.drive_id();
  const std::string text = device.to_string();
  const auto kept = TRY(journal_gaps::find(pass.db, drive, text));
  if (!gap_at) {
    if (kept) TRY(journal_gaps::clear(pass.db, drive, text));
    return {};
  }
  if (kept && kept->from_seq == *gap_at) {
    if (kept->head_seq == head_seq) return {};
    journal_gaps::JournalGap moved = *kept;
    moved.head_seq = head_seq;
    return journal_gaps::put(pass.db, drive, moved);
  }
  // The gap and its audit event together, so that a failure records neither and the next pass
  // finds the gap new again.
  auto scope = TRY(WriteScope::begin(pass.db, "journal_gap"));
  TRY(journal_gaps::put(pass.db, drive,
                        {.device_id = text,
                         .from_seq = *gap_at,
                         .head_seq = head_seq,
                         .since = core::now_unix()}));
  TRY(pass.record("journal_gap", "gap/" + text + "/" + std::to_string(*gap_at), device));
  return scope.commit();
}

// One other device. Returns a failure only when it ends the pass.
boost::asio::awaitable<Result<void>> pull_device(Pass& pass, const std::string& device) {
  const auto id = canonical_device(device);
  std::optional<DeviceRow> row;
  if (id) row = CO_TRY(store_rows::device_by_id(pass.db, *id));
  if (!row) {
    // Another drive's journals in the same place: this drive must not mix its own in. The pull
    // comes before anything is written to the provider, so the pass ends with nothing written.
    auto named = co_await drive_of_device(pass.provider, device);
    const auto drive = CO_TRY(std::move(named));
    if (drive && *drive != pass.drive_text) {
      spdlog::error("provider holds another drive's journals: pass stopped device={}", device);
      co_return std::unexpected(
          SyncError::from_drive(contracts::error::DriveError::invalid_input(
              std::string(kOtherDriveDetail))));
    }
    spdlog::warn("head for an unadmitted device: skipped device={}", device);
    co_return pass.record("unknown_device", "head/" + device);
  }
  auto got = co_await fetch_bytes(pass.provider, head_key(device), kHeadReadBound);
  const auto bytes = CO_TRY(std::move(got));
  if (!bytes) co_return Result<void>{};
  // Every refusal of this device below is about this head: met again unchanged, it is not
  // recorded again.
  const std::string subject = refused_bytes(device, *bytes);
  auto head = journal::verify_head(*bytes, pass.drive_text, row->public_signing_key);
  if (!head) co_return pass.record(head.error().code(), subject);
  if (head->device_id != device) co_return pass.record("head_device_mismatch", subject);
  const std::uint64_t stored =
      CO_TRY(store_rows::last_seq(pass.db, pass.session.drive_id(), device));
  if (head->latest_seq < stored) {
    CO_TRY(pass.record("rollback_detected", subject));
    co_return std::unexpected(SyncError::rollback_detected(device, head->latest_seq, stored));
  }
  auto checked = co_await check_no_equivocation(pass, device, *head, stored);
  if (!checked) co_return pass.record(checked.error().code(), subject);
  const ChainOutcome chain = co_await fetch_chain(pass, device, *row, *head, stored);
  pass.report.counts.pulled += chain.stored;
  if (chain.failure) co_return pass.record(chain.failure->code(), subject);
  co_return note_gap(pass, *id, chain.gap_at, head->latest_seq);
}

}  // namespace

boost::asio::awaitable<Result<void>> pull(Pass& pass) {
  auto listed = co_await list_head_devices(pass.provider);
  const auto devices = CO_TRY(std::move(listed));
  for (const std::string& device : devices) {
    if (device == pass.own_text) continue;
    auto done = co_await pull_device(pass, device);
    CO_TRY(std::move(done));
  }
  co_return Result<void>{};
}

}  // namespace tamblorix::sync::engine::pass
