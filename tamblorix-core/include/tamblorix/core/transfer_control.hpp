#pragma once

// The user's pause and cancel requests for transfers, and the upload body that obeys them.
//
// Thread use: the registry is shared by the shell's command tasks, which record requests at any
// time, and the transfer pass, which reads them at the start of each transfer, between download
// chunks, between upload frames and, every few tens of milliseconds, while a provider call runs.
// Every method takes the one mutex for its own lookup or update only; nothing else is done under
// it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tamblorix/contracts/ids.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"

namespace tamblorix::core::transfers {

// An upload is sent in frames of this size; a frame is the unit of cancellation.
inline constexpr std::size_t kFrameSize = 65536;

enum class ControlSignal { kNone, kPause, kCancel };

// Copies share one map, so a copy handed to the pass sees the requests the shell records.
class ControlRegistry {
 public:
  ControlRegistry();

  void request_pause(const contracts::ids::TransferId& id);
  void request_cancel(const contracts::ids::TransferId& id);
  // Withdraws a pause request (when the user resumes the transfer), keeping a cancel request.
  void clear_pause(const contracts::ids::TransferId& id);
  // Forgets the transfer's requests, once they have been acted on.
  void clear(const contracts::ids::TransferId& id);
  // Cancel wins over pause; a transfer without requests is kNone. Changes nothing.
  [[nodiscard]] ControlSignal signal(const contracts::ids::TransferId& id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The upload body of one object: frames of kFrameSize bytes (the last holds the rest; an empty
// object gives none). Before each item the registry is asked about the transfer: a pause or
// cancel request yields OperationCancelled and ends the stream, so the provider's put fails
// before the next frame.
// When `sent` is given, it counts the bytes of the frames handed out so far.
[[nodiscard]] provider_api::ByteStream frame_stream(
    provider_api::Bytes bytes, ControlRegistry registry, contracts::ids::TransferId id,
    std::shared_ptr<std::atomic<std::uint64_t>> sent = nullptr);

}  // namespace tamblorix::core::transfers
