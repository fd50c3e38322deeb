/*
 * Delivers named JSON events to a window's emitter, to an in-memory recording, or nowhere. The
 * typed senders build a payload and go through emit(), which picks the target by which pointer is
 * set. Emitter and recording are both held through shared pointers.
 */
#include "tamblorix/app/events.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <mutex>

#include "tamblorix/app/json_text.hpp"

namespace tamblorix::app::events {

struct EventSink::Recording {
  std::mutex mutex;
  std::vector<RecordedEvent> events;
};

// An empty name fails. None of the accepted characters needs escaping in JSON, which matters
// because event_message() in ipc.cpp pastes the name between quotes as it is.
bool valid_event_name(std::string_view name) {
  for (const char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return !name.empty();
}

EventSink EventSink::window(Emitter emitter) {
  EventSink sink;
  sink.emitter_ = std::make_shared<const Emitter>(std::move(emitter));
  return sink;
}

EventSink EventSink::silent() { return EventSink(); }

EventSink EventSink::recording() {
  EventSink sink;
  sink.recording_ = std::make_shared<Recording>();
  return sink;
}

void EventSink::lock_state(bool unlocked) const {
  emit(kLockState, to_json(dto::LockStateDto{.unlocked = unlocked}));
}

void EventSink::sync_status(const dto::SyncStatusDto& status) const {
  emit(kSyncStatus, to_json(status));
}

void EventSink::transfer_progress(const dto::TransferDto& transfer) const {
  emit(kTransferProgress, to_json(transfer));
}

void EventSink::emit(std::string_view name, const nlohmann::ordered_json& payload) const {
  if (emitter_) {
    // Starts out as the failure, so a name that fails the check is logged below without the
    // emitter being called.
    std::expected<void, std::string> sent = std::unexpected(std::string("illegal event name"));
    if (valid_event_name(name)) {
      // The sender never sees a failure, not even one the shell throws.
      try {
        sent = (*emitter_)(name, json_text::compact(payload));
      } catch (const std::exception& e) {
        sent = std::unexpected(std::string(e.what()));
      } catch (...) {
        sent = std::unexpected(std::string("unknown failure"));
      }
    }
    if (!sent) spdlog::debug("event emission failed event={} error={}", name, sent.error());
    return;
  }
  if (recording_) {
    // Built before the lock is taken, so copying the payload does not hold up other threads. A
    // payload that is not an object is recorded as null.
    RecordedEvent event{std::string(name), payload.is_object() ? payload : nullptr};
    std::lock_guard lock(recording_->mutex);
    recording_->events.push_back(std::move(event));
  }
}

std::vector<RecordedEvent> EventSink::recorded() const {
  if (!recording_) return {};
  std::lock_guard lock(recording_->mutex);
  // The copy is finished before the guard is destroyed, so no push_back can overlap it.
  return recording_->events;
}

}  // namespace tamblorix::app::events
