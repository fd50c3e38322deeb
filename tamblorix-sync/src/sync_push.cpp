// The push step: this device's entries the provider does not have yet, several written at once,
// each run of entries marked as published once every entry of it is on the provider; then the
// signed head.

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sync_pass_steps.hpp"
#include "tamblorix/base/runtime.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::engine::pass {
namespace {

using boost::asio::awaitable;
using error::SyncError;
using provider_api::ProviderErrorKind;
using provider_api::PutOptions;

// Entries in flight at once. Readers take a device's entries only up to its signed head, which
// is written after all of them, so the order in which they land does not matter.
constexpr std::size_t kPublishLanes = 8;

// Writes `body` under `key` as one in-memory stream of its exact length.
awaitable<provider_api::Result<provider_api::PutResult>> put(
    provider_api::StorageProvider& provider, std::string key, const base::Bytes& body,
    bool create_only) {
  const std::uint64_t size = body.size();
  co_return co_await provider.put_object(std::move(key), provider_api::stream_from_bytes(body),
                                         size, PutOptions{.if_absent = create_only});
}

// The remote head's latest seq: 0 when there is none or it does not verify (recorded).
awaitable<Result<std::uint64_t>> remote_latest(Pass& pass) {
  auto got = co_await fetch_bytes(pass.provider, head_key(pass.own_text), kHeadReadBound);
  const auto bytes = CO_TRY(std::move(got));
  if (!bytes) co_return std::uint64_t{0};
  const auto& own_key = pass.identity.signing_key().public_bytes();
  auto head = journal::verify_head(*bytes, pass.drive_text, own_key);
  if (head) co_return head->latest_seq;
  CO_TRY(pass.record("own_head_unverifiable", refused_bytes(pass.own_text, *bytes)));
  co_return std::uint64_t{0};
}

// What the provider holds under an entry's key once a create-only write of it returned.
struct Landing {
  enum class Kind { kWritten, kAlreadyThere, kOther };
  Kind kind = Kind::kWritten;
  base::Bytes other;  // kOther: the bytes that are there instead
};

// Writes one entry create-only; refused because something is there already, reads that back
// (ours from an earlier pass, or not ours). Provider calls only: it may run on any thread.
awaitable<provider_api::Result<Landing>> land(provider_api::StorageProvider& provider,
                                              std::string key, const base::Bytes& body) {
  auto written = co_await put(provider, key, body, true);
  if (written) co_return Landing{};
  if (written.error().kind() != ProviderErrorKind::kConflict) {
    co_return std::unexpected(std::move(written).error());
  }
  auto stream = co_await provider.get_object(std::move(key));
  if (!stream) co_return std::unexpected(std::move(stream).error());
  auto there = co_await provider_api::bytes_from_stream(std::move(*stream), kEntryReadBound);
  if (!there) co_return std::unexpected(std::move(there).error());
  if (*there == body) co_return Landing{.kind = Landing::Kind::kAlreadyThere, .other = {}};
  co_return Landing{.kind = Landing::Kind::kOther, .other = std::move(*there)};
}

// Not forced to disk: when a power loss undoes the mark, the next pass publishes the entry again
// and finds the same bytes there, which counts as published.
Result<void> mark_pushed(Pass& pass, std::uint64_t seq, std::int64_t now) {
  if (auto forced = core::db::force_commits(pass.db, false); !forced) {
    return std::unexpected(SyncError::from_db(forced.error()));
  }
  auto marked = [&]() -> Result<void> {
    auto tx = core::db::Transaction::begin(pass.db);
    if (!tx) return std::unexpected(SyncError::from_db(tx.error()));
    TRY(store_rows::set_last_pushed_seq(pass.db, pass.session.drive_id(), seq, now));
    if (auto committed = tx->commit(); !committed) {
      return std::unexpected(SyncError::from_db(committed.error()));
    }
    return {};
  }();
  if (auto forced = core::db::force_commits(pass.db, true); !forced) {
    return std::unexpected(SyncError::from_db(forced.error()));
  }
  return marked;
}

// Writes the signed head of `last` and, where the provider promises to show a write at once,
// reads it back.
boost::asio::awaitable<Result<void>> publish_head(Pass& pass, std::uint64_t last) {
  const auto tip = CO_TRY(store_rows::chain_tip(pass.db, pass.session.drive_id(), pass.own_text));
  const auto head =
      journal::build_head(pass.identity.signing_key(), pass.drive_text, pass.own_text, last, tip);
  const auto body = CO_TRY(head.to_transport_json());
  const std::string key = head_key(pass.own_text);
  auto written = co_await put(pass.provider, key, body, false);
  if (!written) co_return std::unexpected(SyncError::from(written.error()));
  if (!pass.provider.capabilities().read_after_write) co_return Result<void>{};
  auto stream = co_await pass.provider.get_object(key);
  if (!stream) co_return std::unexpected(SyncError::from(stream.error()));
  auto back = co_await provider_api::bytes_from_stream(std::move(*stream), kHeadReadBound);
  if (!back) co_return std::unexpected(SyncError::from(back.error()));
  if (*back != body) {
    CO_TRY(pass.record("head_readback_mismatch", refused_bytes(pass.own_text, *back)));
    co_return std::unexpected(SyncError::provider("integrity_mismatch"));
  }
  co_return Result<void>{};
}

// Publishes own entries `first` to `last`, up to kPublishLanes at a time, each lane taking the
// next entry as soon as it is free. The published mark moves only over a run of entries from
// `first` that are all on the provider, so a failure leaves every entry from the first one not
// confirmed to the next pass, which finds the ones that did land identical. After a failure no
// entry is started; those in flight end first.
class Publisher {
 public:
  Publisher(Pass& pass, std::uint64_t first, std::uint64_t last, std::int64_t now)
      : pass_(pass), next_(first), last_(last), marked_(first - 1), now_(now) {}

  awaitable<Result<void>> run() {
    const auto lanes =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPublishLanes, last_ - marked_));
    if (lanes <= 1) {
      co_await lane();
    } else {
      // A provider that does its file work on the awaiting thread (the local folder) would write
      // one entry after another here: each lane's writes run on a thread of their own.
      boost::asio::thread_pool writers(lanes);
      pool_ = writers.get_executor();
      // The lanes share this publisher and the catalogue connection: one strand runs them one
      // step at a time.
      auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
      using Lane = decltype(boost::asio::co_spawn(strand, lane(), boost::asio::deferred));
      std::vector<Lane> running;
      for (std::size_t i = 0; i < lanes; ++i) {
        running.push_back(boost::asio::co_spawn(strand, lane(), boost::asio::deferred));
      }
      auto [order, thrown] =
          co_await boost::asio::experimental::make_parallel_group(std::move(running))
              .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
      pool_.reset();
      writers.join();
      for (const std::exception_ptr& e : thrown) {
        if (e) std::rethrow_exception(e);
      }
    }
    if (failure_) co_return std::unexpected(std::move(failure_->second));
    co_return Result<void>{};
  }

 private:
  awaitable<void> lane() {
    while (!failure_ && next_ <= last_) {
      const std::uint64_t seq = next_++;
      auto published = co_await publish(seq);
      if (!published) {
        fail(seq, std::move(published).error());
        co_return;
      }
      if (auto confirmed = confirm(seq); !confirmed) {
        fail(seq, std::move(confirmed).error());
        co_return;
      }
    }
  }

  // Publishes own entry `seq`, counting it when it was newly written.
  awaitable<Result<void>> publish(std::uint64_t seq) {
    const auto row =
        CO_TRY(store_rows::entry_by_seq(pass_.db, pass_.session.drive_id(), pass_.own_text, seq));
    if (!row) co_return std::unexpected(SyncError::missing_local_row("journal"));
    const auto body = CO_TRY(CO_TRY(row->to_signed_entry()).to_transport_json());
    auto landed = co_await write(entry_key(pass_.own_text, seq), body);
    if (!landed) co_return std::unexpected(SyncError::from(landed.error()));
    switch (landed->kind) {
      case Landing::Kind::kWritten:
        ++pass_.report.counts.pushed;
        break;
      case Landing::Kind::kAlreadyThere:
        break;
      case Landing::Kind::kOther:
        CO_TRY(pass_.record("equivocation", refused_bytes(pass_.own_text, landed->other)));
        co_return std::unexpected(SyncError::equivocation(pass_.own_text, seq));
    }
    co_return Result<void>{};
  }

  // land() on a writer thread when the lanes have them, else right here.
  awaitable<provider_api::Result<Landing>> write(std::string key, const base::Bytes& body) {
    if (!pool_) co_return co_await land(pass_.provider, std::move(key), body);
    auto& provider = pass_.provider;
    co_return co_await base::runtime::run_blocking(*pool_, [&provider, &key, &body] {
      return base::runtime::block_on(land(provider, key, body));
    });
  }

  // Moves the mark over the run of confirmed entries that `seq` may have completed.
  Result<void> confirm(std::uint64_t seq) {
    confirmed_.insert(seq);
    std::uint64_t run = marked_;
    while (confirmed_.erase(run + 1) > 0) ++run;
    if (run == marked_) return {};
    TRY(mark_pushed(pass_, run, now_));
    marked_ = run;
    return {};
  }

  // The failure of the lowest entry is the push's.
  void fail(std::uint64_t seq, SyncError error) {
    if (!failure_ || seq < failure_->first) failure_.emplace(seq, std::move(error));
  }

  Pass& pass_;
  std::uint64_t next_;  // the next entry a lane takes
  std::uint64_t last_;
  std::uint64_t marked_;  // the end of the run of entries on the provider
  std::int64_t now_;
  std::set<std::uint64_t> confirmed_;  // entries on the provider beyond that run
  std::optional<std::pair<std::uint64_t, SyncError>> failure_;
  std::optional<boost::asio::thread_pool::executor_type> pool_;
};

}  // namespace

boost::asio::awaitable<Result<void>> push(Pass& pass) {
  const auto& drive = pass.session.drive_id();
  const std::uint64_t last = CO_TRY(store_rows::last_seq(pass.db, drive, pass.own_text));
  if (last == 0) co_return Result<void>{};
  auto latest = co_await remote_latest(pass);
  const std::uint64_t remote = CO_TRY(std::move(latest));
  if (remote > last) {
    CO_TRY(pass.record("equivocation", pass.own_text + "/head/" + std::to_string(remote)));
    co_return std::unexpected(SyncError::equivocation(pass.own_text, remote));
  }
  const std::uint64_t mark = CO_TRY(store_rows::last_pushed_seq(pass.db, drive));
  const std::uint64_t first = std::min(remote, mark) + 1;
  if (first <= last) {
    Publisher entries(pass, first, last, core::now_unix());
    auto published = co_await entries.run();
    CO_TRY(std::move(published));
  }
  auto head = co_await publish_head(pass, last);
  CO_TRY(std::move(head));
  co_return Result<void>{};
}

}  // namespace tamblorix::sync::engine::pass
