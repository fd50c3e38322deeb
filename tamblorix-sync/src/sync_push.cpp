// The push step: this device's entries the provider does not have yet, one after another, each
// marked as published right after it is on the provider; then the signed head.

#include <algorithm>
#include <string>
#include <utility>

#include "sync_pass_steps.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/clock.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::sync::engine::pass {
namespace {

using error::SyncError;
using provider_api::ProviderErrorKind;
using provider_api::PutOptions;

// Writes `body` under `key` as one in-memory stream of its exact length.
boost::asio::awaitable<provider_api::Result<provider_api::PutResult>> put(
    provider_api::StorageProvider& provider, std::string key, const base::Bytes& body,
    bool create_only) {
  const std::uint64_t size = body.size();
  co_return co_await provider.put_object(std::move(key), provider_api::stream_from_bytes(body),
                                         size, PutOptions{.if_absent = create_only});
}

// The remote head's latest seq: 0 when there is none or it does not verify (recorded).
boost::asio::awaitable<Result<std::uint64_t>> remote_latest(Pass& pass) {
  auto got = co_await fetch_bytes(pass.provider, head_key(pass.own_text), kHeadReadBound);
  const auto bytes = CO_TRY(std::move(got));
  if (!bytes) co_return std::uint64_t{0};
  const auto& own_key = pass.identity.signing_key().public_bytes();
  auto head = journal::verify_head(*bytes, pass.drive_text, own_key);
  if (head) co_return head->latest_seq;
  CO_TRY(pass.record("own_head_unverifiable", refused_bytes(pass.own_text, *bytes)));
  co_return std::uint64_t{0};
}

// Publishes own entry `seq`: true when it was newly written, false when the provider already
// held the same bytes.
boost::asio::awaitable<Result<bool>> publish_entry(Pass& pass, std::uint64_t seq) {
  const auto row =
      CO_TRY(store_rows::entry_by_seq(pass.db, pass.session.drive_id(), pass.own_text, seq));
  if (!row) co_return std::unexpected(SyncError::missing_local_row("journal"));
  const auto body = CO_TRY(CO_TRY(row->to_signed_entry()).to_transport_json());
  const std::string key = entry_key(pass.own_text, seq);
  auto written = co_await put(pass.provider, key, body, true);
  if (written) co_return true;
  if (written.error().kind() != ProviderErrorKind::kConflict) {
    co_return std::unexpected(SyncError::from(written.error()));
  }
  // Refused because something is there already: ours from an earlier pass, or not ours.
  auto stream = co_await pass.provider.get_object(key);
  if (!stream) co_return std::unexpected(SyncError::from(stream.error()));
  auto there = co_await provider_api::bytes_from_stream(std::move(*stream), kEntryReadBound);
  if (!there) co_return std::unexpected(SyncError::from(there.error()));
  if (*there == body) co_return false;
  CO_TRY(pass.record("equivocation", refused_bytes(pass.own_text, *there)));
  co_return std::unexpected(SyncError::equivocation(pass.own_text, seq));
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
  const std::int64_t now = core::now_unix();
  for (std::uint64_t seq = std::min(remote, mark) + 1; seq <= last; ++seq) {
    auto published = co_await publish_entry(pass, seq);
    if (CO_TRY(std::move(published))) ++pass.report.counts.pushed;
    CO_TRY(mark_pushed(pass, seq, now));
  }
  auto head = co_await publish_head(pass, last);
  CO_TRY(std::move(head));
  co_return Result<void>{};
}

}  // namespace tamblorix::sync::engine::pass
