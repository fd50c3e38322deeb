/*
 * Holds the pause and cancel requests of transfers and serves an upload's bytes as a stream of
 * frames that stops once one is pending. Requests are kept in a map under one mutex, reached
 * through a shared pointer, so a stream already running can see a request made later. A request
 * stays until it is cleared, so whoever acts on it must clear it afterwards.
 */
#include "tamblorix/core/transfer_control.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace tamblorix::core::transfers {
namespace {

using contracts::ids::TransferId;
using provider_api::Bytes;
using provider_api::ProviderError;
using provider_api::StreamItem;

struct Control {
  bool pause = false;
  bool cancel = false;
};

class FrameSource final : public provider_api::ByteStreamSource {
 public:
  FrameSource(Bytes bytes, ControlRegistry registry, TransferId id,
              std::shared_ptr<std::atomic<std::uint64_t>> sent)
      : bytes_(std::move(bytes)), registry_(std::move(registry)), id_(id), sent_(std::move(sent)) {}

  boost::asio::awaitable<StreamItem> next() override {
    // Asked before the end-of-data check, so a request made after the last frame still ends the
    // stream as cancelled. Pause and cancel give the same error here; the registry tells them
    // apart.
    if (registry_.signal(id_) != ControlSignal::kNone) {
      co_return StreamItem(std::unexpected(ProviderError::cancelled()));
    }
    if (offset_ >= bytes_.size()) co_return std::nullopt;
    // The last frame takes what is left: 10 bytes in frames of 4 would end at 4, 8 and 10.
    const std::size_t end = offset_ + std::min(kFrameSize, bytes_.size() - offset_);
    // Each frame is a copy of its own: the provider may keep it after the stream moves on.
    auto frame =
        std::make_shared<const Bytes>(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                                      bytes_.begin() + static_cast<std::ptrdiff_t>(end));
    offset_ = end;
    // Counts bytes handed out, not bytes confirmed. Relaxed order is enough for a lone counter.
    if (sent_) sent_->store(offset_, std::memory_order_relaxed);
    co_return StreamItem(std::move(frame));
  }

 private:
  Bytes bytes_;
  ControlRegistry registry_;
  TransferId id_;
  std::shared_ptr<std::atomic<std::uint64_t>> sent_;
  std::size_t offset_ = 0;
};

}  // namespace

struct ControlRegistry::State {
  mutable std::mutex mutex;
  std::unordered_map<TransferId, Control> controls;
};

ControlRegistry::ControlRegistry() : state_(std::make_shared<State>()) {}

void ControlRegistry::request_pause(const TransferId& id) {
  std::lock_guard lock(state_->mutex);
  // Creates the entry when the transfer has none yet.
  state_->controls[id].pause = true;
}

void ControlRegistry::request_cancel(const TransferId& id) {
  std::lock_guard lock(state_->mutex);
  state_->controls[id].cancel = true;
}

void ControlRegistry::clear_pause(const TransferId& id) {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->controls.find(id);
  if (found == state_->controls.end()) return;
  found->second.pause = false;
  // A pending cancel must survive the end of a pause.
  if (!found->second.cancel) state_->controls.erase(found);
}

void ControlRegistry::clear(const TransferId& id) {
  std::lock_guard lock(state_->mutex);
  state_->controls.erase(id);
}

ControlSignal ControlRegistry::signal(const TransferId& id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->controls.find(id);
  if (found == state_->controls.end()) return ControlSignal::kNone;
  // Cancel wins when both are set.
  if (found->second.cancel) return ControlSignal::kCancel;
  return found->second.pause ? ControlSignal::kPause : ControlSignal::kNone;
}

provider_api::ByteStream frame_stream(Bytes bytes, ControlRegistry registry, TransferId id,
                                      std::shared_ptr<std::atomic<std::uint64_t>> sent) {
  return provider_api::ByteStream(
      std::make_unique<FrameSource>(std::move(bytes), std::move(registry), id, std::move(sent)));
}

}  // namespace tamblorix::core::transfers
