/*
 * Exercises the three modes of EventSink: recording keeps events in a list, silent drops them, and
 * window passes each one to a shell callback as a name and compact JSON text. The typed calls such
 * as lock_state and sync_status supply the event name and payload themselves, while emit takes
 * both from the caller. Sending returns nothing to the sender in any mode, so the tests look at
 * the recorded list, the callback's own notes or the log.
 */
#include "tamblorix/app/events.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "test_support.hpp"

namespace tamblorix::app::events {
namespace {

using Json = nlohmann::ordered_json;

// Each call generates a new id, so a test that compares payloads must keep one transfer and use it
// on both sides.
dto::TransferDto transfer() {
  return dto::TransferDto{.id = contracts::ids::TransferId::generate(),
                          .status = contracts::enums::TransferStatus::kRunning,
                          .bytes_total = 100,
                          .bytes_completed = 40,
                          .created_at = 7};
}

TEST(EventSink, RecordingCopiesShareOneListInSendingOrder) {
  const EventSink sink = EventSink::recording();
  const EventSink copy = sink;
  const auto moving = transfer();
  sink.lock_state(true);
  copy.sync_status(dto::SyncStatusDto{.state = dto::SyncStatusState::kOffline, .conflicts = 2});
  sink.transfer_progress(moving);
  copy.lock_state(false);

  const auto events = copy.recorded();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "lock://state");
  EXPECT_EQ(events[0].payload, Json::parse(R"({"unlocked":true})"));
  EXPECT_EQ(events[1].name, "sync://status");
  // Counters and lists left unset are still written, as 0 and []. An unset last_sync_at is left
  // out altogether; the window test below sets it to 5 and gets "lastSyncAt":5.
  EXPECT_EQ(events[1].payload, Json::parse(R"({"state":"offline","pendingUploads":0,
      "pendingDownloads":0,"conflicts":2,"integrityFailures":0,"warnings":[],"journalGaps":[]})"));
  EXPECT_EQ(events[2].name, "transfer://progress");
  EXPECT_EQ(events[2].payload, dto::to_json(moving));
  EXPECT_EQ(events[3].payload, Json::parse(R"({"unlocked":false})"));
  EXPECT_EQ(sink.recorded().size(), 4u);
}

TEST(EventSink, RecordingKeepsEveryEventFromManyThreads) {
  const EventSink sink = EventSink::recording();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    // Each thread sends through its own copy, yet all 4 x 100 events must land in the one shared
    // list.
    senders.emplace_back([copy = sink] {
      for (int i = 0; i < 100; ++i) copy.lock_state(i % 2 == 0);
    });
  }
  // The list is read only after the joins, when no sender can still be adding to it.
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(sink.recorded().size(), 400u);
}

TEST(EventSink, SilentAcceptsEverythingAndKeepsNothing) {
  const EventSink sink = EventSink::silent();
  sink.lock_state(true);
  sink.transfer_progress(transfer());
  sink.emit("anything", Json::object());
  EXPECT_TRUE(sink.recorded().empty());
}

// What the shell callback received. It is held by shared_ptr so that the callback stored in the
// sink and the test both keep it alive.
struct Delivered {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST(EventSink, WindowModeHandsTheShellNameAndCompactPayload) {
  auto delivered = std::make_shared<Delivered>();
  const EventSink sink =
      EventSink::window([delivered](std::string_view name,
                                    std::string_view json) -> std::expected<void, std::string> {
        std::lock_guard lock(delivered->mutex);
        // Stores strings built from the views, whose text need not outlive the call.
        delivered->events.emplace_back(name, json);
        return {};
      });
  sink.lock_state(false);
  sink.sync_status(dto::SyncStatusDto{.last_sync_at = 5});
  // Nothing waits before this read, so the shell must have been called by the time each send
  // returned.
  ASSERT_EQ(delivered->events.size(), 2u);
  EXPECT_EQ(delivered->events[0],
            (std::pair<std::string, std::string>{"lock://state", R"({"unlocked":false})"}));
  EXPECT_EQ(delivered->events[1].second,
            R"({"state":"idle","lastSyncAt":5,"pendingUploads":0,"pendingDownloads":0,)"
            R"("conflicts":0,"integrityFailures":0,"warnings":[],"journalGaps":[]})");
  EXPECT_TRUE(sink.recorded().empty());
}

// The sender never sees a failed delivery: it is logged at debug level and forgotten.
TEST(EventSink, WindowFailuresAreLoggedNotReturned) {
  core::testing::LogCapture log;
  int calls = 0;
  const EventSink failing = EventSink::window(
      [&calls](std::string_view, std::string_view) -> std::expected<void, std::string> {
        ++calls;
        return std::unexpected(std::string("window closed"));
      });
  // A shell that throws is treated like one that returns an error: the exception stops inside the
  // sink and its what() text becomes the logged error.
  const EventSink throwing =
      EventSink::window([](std::string_view, std::string_view) -> std::expected<void, std::string> {
        throw std::runtime_error("shell gone");
      });
  failing.lock_state(true);
  throwing.lock_state(true);
  failing.emit("bad name!", Json::object());
  // The failing sink was used twice, but the name with a space and "!" is turned away before the
  // callback runs.
  EXPECT_EQ(calls, 1) << "an illegal name never reaches the shell";
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "debug event emission failed event=lock://state error=window closed",
                             "debug event emission failed event=lock://state error=shell gone",
                             "debug event emission failed event=bad name! error=illegal event name",
                         }));
}

TEST(EventSink, EventNamesFollowTheShellRule) {
  for (const char* valid : {"lock://state", "sync://status", "transfer://progress", "a-b_c:1"}) {
    EXPECT_TRUE(valid_event_name(valid)) << valid;
  }
  // Empty text, spaces, dots, question marks and letters outside ASCII are refused.
  for (const char* invalid : {"", "lock state", "lock.state", "événement", "a?b"}) {
    EXPECT_FALSE(valid_event_name(invalid)) << invalid;
  }
}

}  // namespace
}  // namespace tamblorix::app::events
