/*
 * Checks how an invitation is sealed into an envelope for one recipient and how that envelope is
 * stored at the provider. Sealing is tested by opening the result again with the fixture's reader,
 * and uploading by looking at the provider's folder and at the number of put requests. Uploads
 * pass through a fault-injecting wrapper around the fixture's local-folder provider, which here
 * serves as a counter. The size limit is tested on both paths, once with filler bytes and once
 * with a real folder share.
 */
#include "tamblorix/sharing/remote.hpp"

#include <gtest/gtest.h>

#include "share_fixture.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"

namespace tamblorix::sharing::remote {
namespace {

using base::Bytes;
using base::ByteView;
using contracts::enums::NodeType;
using contracts::enums::SharePermission;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using error::ShareError;
using provider_api::testing::FaultInjectingProvider;
using provider_api::testing::Operation;
using testing::error_of;
using testing::Made;

class Envelopes : public testing::TwoPeople {
 protected:
  // The view and the id are captured by reference, which holds because blocking waits for the
  // upload to finish before it returns.
  Result<void> upload(const ShareId& share, ByteView envelope) {
    return blocking([&] { return upload_envelope(*faults_, share, envelope); });
  }

  // Wraps the provider the base fixture has already built, so a request counted here still reaches
  // the folder on disk.
  std::shared_ptr<FaultInjectingProvider> faults_ =
      std::make_shared<FaultInjectingProvider>(provider_);
};

TEST_F(Envelopes, OnlyTheRecipientOpensTheEnvelopeAndItHoldsTheInvitation) {
  const NodeId file = alice_.drive.add_node(alice_.drive.root(), NodeType::kFile, "a.txt");
  const Made made = share(alice_, file, bob_.exchange_public());
  const ShareId share = made.invitation.share_id;
  const auto envelope =
      must(seal_envelope_object(bob_.exchange_public(), share, made.invitation), "sealing");
  const auto value = nlohmann::json::parse(envelope);
  EXPECT_EQ(value.at("format"), 1);
  EXPECT_EQ(value.at("shareId"), share.to_string());
  // Equality with made.text shows that sealing encodes the invitation to the same JSON text as
  // to_json.
  EXPECT_EQ(must(testing::open_envelope(bob_.exchange, envelope), "opening"), made.text);
  // Alice made the share, yet her own exchange key fails to unwrap the envelope key, and that is
  // reported as a crypto error and not as a malformed envelope.
  EXPECT_EQ(error_of(testing::open_envelope(alice_.exchange, envelope)), ShareError::crypto());
  // Keys in the order of the format, compact.
  EXPECT_EQ(std::string(envelope.begin(), envelope.begin() + 11), "{\"format\":1");

  // The share id passed in must be the one inside the invitation; a freshly generated id differs
  // and is refused.
  EXPECT_EQ(
      error_of(seal_envelope_object(bob_.exchange_public(), ShareId::generate(), made.invitation)),
      ShareError::invalid("envelope_share_mismatch"));
  // An X25519 public key is 32 bytes, so 31 is one byte short.
  EXPECT_EQ(error_of(seal_envelope_object(Bytes(31, 1), share, made.invitation)),
            ShareError::crypto());
}

TEST_F(Envelopes, AnEnvelopeIsCreatedOnceNeverReplaced) {
  const ShareId share = ShareId::generate();
  const Bytes first(100, 'a');
  ASSERT_TRUE(upload(share, first));
  EXPECT_EQ(error_of(upload(share, Bytes(100, 'b'))),
            ShareError::from_provider(provider_api::ProviderError::conflict("")));
  // The detail carries the kind of provider error as a short word, apart from the message, which
  // is empty in the error compared above.
  EXPECT_EQ(error_of(upload(share, Bytes(100, 'b')))->detail(), "conflict");
  const auto path = remote_dir_.path() / "shares" / share.to_string();
  EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

TEST_F(Envelopes, SizeLimitIsCheckedBeforeAnyRequest) {
  // The limit is inclusive: exactly kMaxEnvelopeBytes is accepted and makes the one put request.
  EXPECT_TRUE(upload(ShareId::generate(), Bytes(kMaxEnvelopeBytes, 'e')));
  EXPECT_EQ(faults_->calls(Operation::kPutObject), 1u);
  EXPECT_EQ(error_of(upload(ShareId::generate(), Bytes(kMaxEnvelopeBytes + 1, 'e'))),
            ShareError::too_large());
  // Still one call, so the envelope one byte over was refused before it reached the provider.
  EXPECT_EQ(faults_->calls(Operation::kPutObject), 1u);
}

TEST_F(Envelopes, AFolderWhoseEnvelopeWouldPassTheLimitIsRefusedBeforeUpload) {
  const NodeId folder = alice_.drive.add_node(alice_.drive.root(), NodeType::kFolder, "big");
  // Enough children that the bundle alone passes the limit once the envelope encodes it.
  auto& db = alice_.drive.db();
  // Rows are inserted directly in a single transaction. A failing insert leaves the lambda through
  // TRY, and the assertion then ends the test before a smaller folder could be shared.
  ASSERT_TRUE(core::db::with_transaction(db, [&]() -> contracts::error::Result<void> {
    for (int i = 0; i < 2'600; ++i) {
      TRY(core::db::insert_node(db, core::testing::sealed_node_row(alice_.drive.session(), folder,
                                                                   NodeType::kFolder, "child")));
    }
    return {};
  }));
  const Made made = share(alice_, folder, bob_.exchange_public());
  ASSERT_LT(made.text.size(), invitation::kMaxInvitationBytes);  // the invitation itself is fine
  // The envelope carries the sealed invitation in base64, which turns 3 bytes into 4, so a text
  // within its own limit can still give an envelope beyond the envelope limit.
  EXPECT_EQ(error_of(seal_envelope_object(bob_.exchange_public(), made.invitation.share_id,
                                          made.invitation)),
            ShareError::too_large());
}

}  // namespace
}  // namespace tamblorix::sharing::remote
