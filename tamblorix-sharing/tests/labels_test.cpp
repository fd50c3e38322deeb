// Golden vectors: each freezes a fixed text of sharing, by itself and by the associated data it
// makes. If one fails, a label changed and nothing sealed, hashed or signed with it before
// opens or verifies any more.
#include "tamblorix/sharing/labels.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tamblorix/contracts/try.hpp"
#include "tamblorix/sharing/keys.hpp"
#include "tamblorix/sharing/store_rows.hpp"
#include "vector_file.hpp"

namespace tamblorix::sharing::labels {
namespace {

using contracts::ids::NodeId;
using contracts::ids::ShareId;
using contracts::ids::VersionId;
using keys::KeyBinding;
using store_rows::ShareEventId;
using testing::fixed_id;
using testing::read_vector;

// Compares in one direction, from the fields of the stored vector to the constants the code
// compiles with. A failure prints the key of the text that differs.
TEST(Labels, TextsAreFrozen) {
  // The keys are the field names used in the vector file, so a new label needs an entry here, a
  // name in the list passed to read_vector and a field in the file.
  const std::map<std::string, std::string_view> mine = {
      {"share_nonce", kShareNonce},
      {"share_event_hash", kShareEventHash},
      {"share_event", kShareEvent},
      {"share_content", kShareContent},
      {"share_child", kShareChild},
      {"share_child_version", kShareChildVersion},
      {"invitation_signing", kInvitationSigning},
      {"share_key_context", kShareKeyContext},
      {"share_key", kShareKey},
      {"share_message", kShareMessage},
      {"recipient_hint", kRecipientHint},
      {"sender_fingerprint", kSenderFingerprint},
      {"share_envelope", kShareEnvelope},
      {"share_envelope_key", kShareEnvelopeKey},
      {"owner_marker", kOwnerMarker},
  };
  const auto vector =
      read_vector(testing::data_dir() / "labels" / "texts",
                  {"share_nonce", "share_event_hash", "share_event", "share_content", "share_child",
                   "share_child_version", "invitation_signing", "share_key_context", "share_key",
                   "share_message", "recipient_hint", "sender_fingerprint", "share_envelope",
                   "share_envelope_key", "owner_marker"});
  // Fifteen labels and the comment make sixteen fields. The loop below walks the file and not this
  // map, so without the count a label missing from the file would go unnoticed.
  ASSERT_EQ(vector.fields.size(), mine.size() + 1);  // and the comment
  for (const auto& [key, text] : vector.fields) {
    if (key == "comment") continue;
    EXPECT_EQ(mine.at(key), text) << key;
  }
}

// Rebuilds the associated data from ids written out here. They are inputs of the stored texts, so
// changing a digit of one breaks the comparisons that use it.
TEST(Labels, AssociatedDataIsFrozen) {
  const auto vector = read_vector(testing::data_dir() / "labels" / "associated-data",
                                  {"event_details", "share_content", "share_content_no_version",
                                   "share_child", "share_child_version"});
  const auto share = fixed_id<ShareId>("5a1e0000-0000-4000-8000-000000000001");
  const auto node = fixed_id<NodeId>("f0000000-0000-4000-8000-000000000002");
  const auto version = fixed_id<VersionId>("70000000-0000-4000-8000-000000000003");
  const auto event = fixed_id<ShareEventId>("e0000000-0000-4000-8000-000000000001");
  // The details of an event are bound to both the share and the event id, so a reader needs the id
  // of the row as well as its sealed bytes.
  EXPECT_EQ(store_rows::details_aad(share, event).text(), vector.at("event_details"));
  EXPECT_EQ(keys::aad(KeyBinding::kShareContent, share, node, version).text(),
            vector.at("share_content"));
  // A content binding without a version has a frozen text of its own, since the version is
  // optional in this call.
  EXPECT_EQ(keys::aad(KeyBinding::kShareContent, share, node, std::nullopt).text(),
            vector.at("share_content_no_version"));
  // The share child binding names no version, even when one is passed.
  EXPECT_EQ(keys::aad(KeyBinding::kShareChild, share, node, version).text(),
            vector.at("share_child"));
  // Takes the same four arguments as the check before it, so the binding kind alone selects the
  // other text.
  EXPECT_EQ(keys::aad(KeyBinding::kShareChildVersion, share, node, version).text(),
            vector.at("share_child_version"));
}

}  // namespace
}  // namespace tamblorix::sharing::labels
