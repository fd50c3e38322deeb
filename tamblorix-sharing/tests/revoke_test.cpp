/*
 * Checks what revoking a share does to its envelope at the provider, its row in the owner's
 * catalogue and its event log, and what it reports to the user. The tests make a share with a
 * recorded row, revoke it through a provider that can be told to fail, then read the folder and
 * the database directly. Together they pin an order: the share is looked up first, the envelope is
 * deleted next, and the row and event are written last in one transaction. A failure therefore
 * leaves different traces depending on the step it strikes.
 */
#include "tamblorix/sharing/revoke.hpp"

#include <gtest/gtest.h>

#include "share_fixture.hpp"
#include "tamblorix/crypto/hierarchy.hpp"
#include "tamblorix/provider_api/testing/fault_injecting_provider.hpp"

namespace tamblorix::sharing::revoke {
namespace {

using base::Bytes;
using base::ByteView;
using contracts::enums::NodeType;
using contracts::enums::SharePermission;
using contracts::enums::ShareStatus;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using error::ShareError;
using provider_api::ProviderError;
using provider_api::testing::Fault;
using provider_api::testing::FaultInjectingProvider;
using provider_api::testing::Operation;
using testing::error_of;
using testing::Made;
using testing::Person;

// Holds the steps the tests share. Setup uses the plain provider and revocation the wrapped one,
// so injected faults and call counts concern the revocation alone.
class Revocation : public testing::TwoPeople {
 protected:
  // A share of a new node of Alice's, its pending row recorded and (optionally) its envelope
  // uploaded.
  Made shared(NodeType type, bool upload = true) {
    const NodeId node = alice_.drive.add_node(alice_.drive.root(), type, "item");
    Made made = share(alice_, node, bob_.exchange_public());
    // The row has to exist before revoke_share is called, because a share id the catalogue does
    // not hold is answered with not_found.
    record_owner_row(alice_, made);
    if (upload) {
      const auto envelope =
          must(remote::seal_envelope_object(bob_.exchange_public(), made.invitation.share_id,
                                            made.invitation),
               "sealing");
      // Uploads through provider_ and not faults_, so a fault set for the test cannot disturb the
      // setup. Both end in the same folder.
      EXPECT_TRUE(blocking(
          [&] { return remote::upload_envelope(*provider_, made.invitation.share_id, envelope); }));
    }
    return made;
  }

  // `on` replaces the catalogue and nothing else: the session stays Alice's. Passing Bob therefore
  // pairs his database with her drive, which is what the test for another drive needs.
  Result<RevocationOutcome> revoke(const ShareId& share, std::int64_t now = 3'000,
                                   Person* on = nullptr) {
    Person& owner = on ? *on : alice_;
    return blocking([&] {
      return revoke_share(owner.drive.db(), alice_.drive.session(), *faults_, share, now);
    });
  }

  // Looks at the file on disk and sends no request, so it neither counts as a call nor meets a
  // fault.
  bool envelope_exists(const ShareId& share) {
    return std::filesystem::exists(remote_dir_.path() / "shares" / share.to_string());
  }

  // Counts in Alice's catalogue, whichever person the share was revoked on.
  std::int64_t events(const ShareId& share) {
    return count(alice_,
                 "SELECT count(*) FROM share_events WHERE share_id = '" + share.to_string() + "'");
  }

  // The opened details of the share's newest event.
  nlohmann::json last_details(const ShareId& share) {
    auto& db = alice_.drive.db();
    // Insertion order decides which event is newest, so the answer does not depend on timestamps.
    // The id is read along with the sealed bytes because the associated data is built from it.
    const auto [id, sealed] =
        must(db.query_one(
                 "SELECT id, details_encrypted FROM share_events WHERE share_id = ?1 "
                 "ORDER BY rowid DESC LIMIT 1",
                 [](const core::db::Row& r)
                     -> contracts::error::Result<std::pair<store_rows::ShareEventId, Bytes>> {
                   return std::pair{TRY(r.get<store_rows::ShareEventId>(0)), TRY(r.get<Bytes>(1))};
                 },
                 share),
             "reading the event");
    // Event details are sealed under the sharing key of the drive's keyring and not under the key
    // of the share, so the owner can read them without the invitation.
    const auto key = alice_.drive.session().keyring().domain(crypto::hierarchy::kSharing);
    const auto text = must(
        crypto::aead::open_bytes(key->get().span(), store_rows::details_aad(share, id), sealed),
        "opening the details");
    return nlohmann::json::parse(text);
  }

  std::shared_ptr<FaultInjectingProvider> faults_ =
      std::make_shared<FaultInjectingProvider>(provider_);
};

TEST_F(Revocation, RemovesTheEnvelopeMarksTheRowAndRecordsWhatItWas) {
  // The two node types cover both outcomes: a folder share asks for a key rotation and a file
  // share does not.
  for (const auto& [type, rotation] :
       {std::pair{NodeType::kFolder, true}, std::pair{NodeType::kFile, false}}) {
    const Made made = shared(type);
    const ShareId share = made.invitation.share_id;
    ASSERT_TRUE(envelope_exists(share));
    const auto outcome = must(revoke(share), "revoking");
    EXPECT_EQ(outcome.share_id, share);
    EXPECT_EQ(outcome.rotation_required, rotation);
    EXPECT_EQ(outcome.cuts.size(), 3u);
    EXPECT_EQ(outcome.cannot_undo.size(), 4u);
    EXPECT_FALSE(envelope_exists(share));
    const auto row = share_row(alice_, share);
    EXPECT_EQ(row.status, ShareStatus::kRevoked);
    // This is the default `now` of the revoke helper, so the time comes from the caller and not
    // from a clock.
    EXPECT_EQ(row.revoked_at, 3'000);
    EXPECT_EQ(events(share), 1);
    // The event keeps the state before the change: the row is already revoked here, while
    // previous_status still says pending. The permission is the default of ShareOptions.
    EXPECT_EQ(last_details(share),
              (nlohmann::json{{"share_type", rotation ? "shared_folder" : "direct_recipient"},
                              {"permission", "view_download"},
                              {"previous_status", "pending"},
                              {"remote_envelope_removed", true}}));
  }
}

// The lists are compared by position, so a changed order fails as well as a changed word.
TEST_F(Revocation, TheTextsForTheUserAreExact) {
  const auto outcome = must(revoke(shared(NodeType::kFile).invitation.share_id), "revoking");
  EXPECT_EQ(outcome.cuts[0],
            "The share invitation is removed from the storage provider, so the keys can no "
            "longer be fetched from it.");
  EXPECT_EQ(outcome.cuts[1], "The share is marked revoked, so this device stops honouring it.");
  EXPECT_EQ(outcome.cuts[2],
            "Content added or changed after a key rotation cannot be read with the revoked key.");
  EXPECT_EQ(outcome.cannot_undo[0],
            "Files the recipient already downloaded remain on their device in plaintext.");
  EXPECT_EQ(outcome.cannot_undo[1],
            "A share key the recipient saved before revocation still opens the exact file "
            "versions it was granted, if they also kept a copy of that ciphertext.");
  // The three escaped bytes are the UTF-8 form of an em dash, written out so that the expected
  // text does not depend on the encoding of the source.
  EXPECT_EQ(outcome.cannot_undo[2],
            "Copies the recipient made elsewhere \xE2\x80\x94 forwarded, printed, screenshotted "
            "\xE2\x80\x94 are unaffected.");
  EXPECT_EQ(outcome.cannot_undo[3],
            "Existing chunk ciphertext is not re-encrypted; only future versions move to a new "
            "key.");
}

TEST_F(Revocation, AnEnvelopeAlreadyGoneIsNoFailureAndIsRecorded) {
  // Without the upload the row exists but the provider has no object to delete, and revoking still
  // succeeds.
  const ShareId share = shared(NodeType::kFile, /*upload=*/false).invitation.share_id;
  ASSERT_TRUE(revoke(share));
  EXPECT_EQ(last_details(share)["remote_envelope_removed"], false);
  // Revoking again keeps the first time and adds another event.
  ASSERT_TRUE(revoke(share, 4'000));
  EXPECT_EQ(share_row(alice_, share).revoked_at, 3'000);
  EXPECT_EQ(events(share), 2);
  // The second call found the row already revoked, and that is what its event records. The first
  // event is not rewritten, so two calls leave two events.
  EXPECT_EQ(last_details(share)["previous_status"], "revoked");
}

TEST_F(Revocation, AProviderRefusalChangesNothing) {
  const ShareId share = shared(NodeType::kFolder).invitation.share_id;
  // Makes the delete request fail with permission_denied while the rest of the revocation stays
  // able to run.
  faults_->add_fault(
      Fault{.operation = Operation::kDeleteObject, .error = ProviderError::permission_denied()});
  const auto before = share_row(alice_, share);
  const auto failed = revoke(share);
  EXPECT_EQ(error_of(failed), ShareError::from_provider(ProviderError::permission_denied()));
  EXPECT_EQ(failed.error().detail(), "permission_denied");
  // The whole row is compared, not just its status. With no event and the envelope still in place,
  // this shows that the delete comes before the database is changed.
  EXPECT_EQ(share_row(alice_, share), before);
  EXPECT_EQ(events(share), 0);
  EXPECT_TRUE(envelope_exists(share));
}

TEST_F(Revocation, AFailureInTheTransactionRollsBackButTheEnvelopeStaysDeleted) {
  const ShareId share = shared(NodeType::kFolder).invitation.share_id;
  // The trigger makes SQLite refuse the insert of the event, which fails the transaction after the
  // envelope has been deleted.
  ASSERT_TRUE(alice_.drive.db().execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON share_events BEGIN SELECT RAISE(ABORT, 'no'); END"));
  const auto before = share_row(alice_, share);
  const auto failed = revoke(share);
  ASSERT_FALSE(failed);
  // Reported as the drive error it converts to, as every failure inside the transaction.
  EXPECT_EQ(failed.error().kind(), error::ShareErrorKind::kCore);
  EXPECT_EQ(failed.error().detail(), "share:core:internal");
  // The row is as it was although the failure struck at the event, so the status and the event are
  // written together or not at all.
  EXPECT_EQ(share_row(alice_, share), before);
  EXPECT_EQ(events(share), 0);
  // A rollback covers the database and not the provider. The row still reads as before while its
  // envelope is gone, so a repeated revocation meets the case of the missing envelope tested
  // above.
  EXPECT_FALSE(envelope_exists(share));
}

TEST_F(Revocation, AShareOfAnotherDriveOrNoShareIsNotFoundBeforeAnyRequest) {
  // Bob's catalogue holds a share of Bob's drive; Alice's session names another drive.
  const NodeId node = bob_.drive.add_node(bob_.drive.root(), NodeType::kFile, "b.txt");
  const Made made = share(bob_, node, alice_.exchange_public());
  record_owner_row(bob_, made);
  // The row is present in the catalogue searched here, so the refusal comes from its drive id and
  // not from a missing share. The second check covers an id with no row.
  EXPECT_EQ(error_of(revoke(made.invitation.share_id, 3'000, &bob_)), ShareError::not_found());
  EXPECT_EQ(error_of(revoke(ShareId::generate())), ShareError::not_found());
  // No delete request was made in either case, so the lookup comes before the provider is
  // contacted.
  EXPECT_EQ(faults_->calls(Operation::kDeleteObject), 0u);
  EXPECT_EQ(share_row(bob_, made.invitation.share_id).status, ShareStatus::kPending);
}

}  // namespace
}  // namespace tamblorix::sharing::revoke
