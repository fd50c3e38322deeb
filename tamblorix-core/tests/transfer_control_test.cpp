/*
 * Checks a registry of pause and cancel requests and the framed upload body that consults it. The
 * registry case writes requests through one handle and reads the resulting signal through a copy.
 * The stream cases pull a body item by item, first with no request, to see how the bytes are cut,
 * then with a request recorded before or between pulls, to see the body end in an error item
 * instead of more data.
 */
#include "tamblorix/core/transfer_control.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tamblorix/base/runtime.hpp"
#include "transfer_fixture.hpp"

namespace tamblorix::core::transfers {
namespace {

using base::runtime::block_on;
using contracts::ids::TransferId;
using provider_api::ByteStream;
using provider_api::ProviderErrorKind;
using provider_api::StreamItem;

// An item has three states that the tests tell apart: empty at the end of the body, holding an
// error, or holding a frame. Reaching a frame's bytes therefore takes two checks and two
// dereferences.
StreamItem pull(ByteStream& stream) { return block_on(stream.next()); }

TEST(ControlRegistry, CancelWinsOverPauseAndCopiesShareTheirRequests) {
  ControlRegistry registry;
  // Copied before any request exists, so whatever it reports later must come from state shared
  // with the original.
  const ControlRegistry copy = registry;
  const TransferId id = TransferId::generate();
  const TransferId other = TransferId::generate();
  EXPECT_EQ(copy.signal(id), ControlSignal::kNone);

  registry.request_pause(id);
  EXPECT_EQ(copy.signal(id), ControlSignal::kPause);
  EXPECT_EQ(copy.signal(other), ControlSignal::kNone);
  registry.request_cancel(id);
  EXPECT_EQ(copy.signal(id), ControlSignal::kCancel);

  // Resuming withdraws a pause, never a cancel.
  registry.clear_pause(id);
  EXPECT_EQ(copy.signal(id), ControlSignal::kCancel);
  registry.clear(id);
  EXPECT_EQ(copy.signal(id), ControlSignal::kNone);
  registry.request_pause(id);
  registry.clear_pause(id);
  EXPECT_EQ(copy.signal(id), ControlSignal::kNone);
  registry.clear(other);  // nothing recorded: no effect
}

TEST(FrameStream, CutsAnObjectIntoFramesOf65536Bytes) {
  // An empty object yields no frame at all, and an exact multiple of 65536 is not followed by an
  // empty one. 3 * 65536 + 5 bytes give three full frames and a last one of 5.
  const struct {
    std::size_t size;
    std::vector<std::size_t> frames;
  } cases[] = {{0, {}},
               {1, {1}},
               {65536, {65536}},
               {65537, {65536, 1}},
               {3 * 65536 + 5, {65536, 65536, 65536, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const db::Bytes bytes = testing::pattern(c.size, 3);
    ByteStream stream = frame_stream(bytes, ControlRegistry(), TransferId::generate());
    std::vector<std::size_t> sizes;
    db::Bytes joined;
    for (StreamItem item = pull(stream); item; item = pull(stream)) {
      ASSERT_TRUE(*item);
      sizes.push_back((**item)->size());
      joined.insert(joined.end(), (**item)->begin(), (**item)->end());
    }
    EXPECT_EQ(sizes, c.frames);
    EXPECT_EQ(joined, bytes);
  }
}

TEST(FrameStream, APauseOrCancelBetweenFramesEndsTheBodyWithOperationCancelled) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    ControlRegistry registry;
    const TransferId id = TransferId::generate();
    ByteStream stream = frame_stream(testing::pattern(3 * 65536), registry, id);
    StreamItem first = pull(stream);
    ASSERT_TRUE(first && *first);

    cancel ? registry.request_cancel(id) : registry.request_pause(id);
    StreamItem second = pull(stream);
    ASSERT_TRUE(second);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error().kind(), ProviderErrorKind::kOperationCancelled);

    // The stream is over, even once the request is gone.
    registry.clear(id);
    // Either an end or another error is accepted here; only a further frame would be wrong.
    StreamItem after = pull(stream);
    EXPECT_TRUE(!after || !*after);
  }

  // A request recorded before the upload starts stops it before the first frame, also for an
  // empty object.
  ControlRegistry registry;
  const TransferId id = TransferId::generate();
  registry.request_pause(id);
  ByteStream empty = frame_stream({}, registry, id);
  StreamItem item = pull(empty);
  // Without a request an empty object ends with no item, so an error here shows that the request
  // is looked at before the end of the data.
  ASSERT_TRUE(item && !*item);
  EXPECT_EQ(item->error().kind(), ProviderErrorKind::kOperationCancelled);
}

}  // namespace
}  // namespace tamblorix::core::transfers
