#pragma once

// EventSink: the three events the core pushes to the user interface ("lock://state",
// "sync://status", "transfer://progress"). Sending never fails for the sender: a failure of the
// window's delivery is logged at debug level and forgotten.
//
// Modes: window (hands events to the desktop shell), silent (drops them) and recording (keeps
// them in a list shared by every copy, for tests and headless harnesses). Copies are cheap and
// every mode is safe to use from any thread.

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tamblorix/app/dto.hpp"
#include "tamblorix/app/dto_results.hpp"

namespace tamblorix::app::events {

inline constexpr std::string_view kLockState = "lock://state";
inline constexpr std::string_view kSyncStatus = "sync://status";
inline constexpr std::string_view kTransferProgress = "transfer://progress";

// The shell's delivery of one named event with its payload as compact JSON text to every
// listener of the web interface; the error is the shell's text of a failure.
using Emitter =
    std::function<std::expected<void, std::string>(std::string_view name, std::string_view json)>;

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json payload;  // the payload object, or null when it could not be converted
};

// Only letters, digits and "-", "/", ":", "_": the shell's rule for event names.
[[nodiscard]] bool valid_event_name(std::string_view name);

class EventSink {
 public:
  // REQUIRES: `emitter` is callable from any thread.
  [[nodiscard]] static EventSink window(Emitter emitter);
  [[nodiscard]] static EventSink silent();
  [[nodiscard]] static EventSink recording();

  void lock_state(bool unlocked) const;
  void sync_status(const dto::SyncStatusDto& status) const;
  void transfer_progress(const dto::TransferDto& transfer) const;
  // The common path of the three.
  void emit(std::string_view name, const nlohmann::ordered_json& payload) const;

  // What a recording sink and its copies have received, in arrival order; empty in the other
  // modes.
  [[nodiscard]] std::vector<RecordedEvent> recorded() const;

 private:
  struct Recording;
  EventSink() = default;

  std::shared_ptr<const Emitter> emitter_;  // window mode
  std::shared_ptr<Recording> recording_;    // recording mode
};

}  // namespace tamblorix::app::events
