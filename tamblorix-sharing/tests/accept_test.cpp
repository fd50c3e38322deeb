/*
 * Runs share invitations from Alice through accept() on real catalogues, then compares the
 * returned row with the share rows, share events and nodes left behind. Each test has Alice make
 * an invitation with share() and passes its JSON text to accept() for the recipient, with a
 * confirmed sender key or with none. The first test follows a share from import to revocation; the
 * others cover a recipient whose drive already holds the node, unknown senders, replays, ended
 * shares and a failing catalogue write. Refusals are checked by their error and by what the
 * catalogue holds afterwards, since an error alone would not show a half-written acceptance.
 */
#include "tamblorix/sharing/accept.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "share_fixture.hpp"
#include "tamblorix/core/import.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/core/nodes.hpp"
#include "tamblorix/crypto/content.hpp"
#include "tamblorix/manifest/seal.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/sharing/revoke.hpp"

namespace tamblorix::sharing::accept {
namespace {

using base::Bytes;
using base::ByteView;
using bundle::KeyBinding;
using contracts::enums::NodeType;
using contracts::enums::SharePermission;
using contracts::enums::ShareStatus;
using contracts::enums::ShareType;
using contracts::ids::NodeId;
using contracts::ids::ShareId;
using error::ShareError;
using error::ShareErrorKind;
using testing::error_of;
using testing::Made;
using testing::Person;

Bytes read_file(const std::filesystem::path& path) {
  // Binary mode keeps sealed bytes unchanged on platforms that translate line ends. A file that
  // cannot be opened gives an empty buffer, so a missing object shows up only when the caller
  // tries to decrypt it.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class Acceptance : public testing::TwoPeople {
 protected:
  // The text ends right after the quoted id, so a caller can append more conditions, as the first
  // test does with event_type. The table named in `what` must have a share_id column.
  std::string share_sql(const ShareId& share, std::string_view what) {
    return std::string("SELECT count(*) FROM ") + std::string(what) + " WHERE share_id = '" +
           share.to_string() + "'";
  }
  // Counts in one person's own catalogue: the same share has separate events on Alice's side and
  // on Bob's.
  std::int64_t events(Person& who, const ShareId& share) {
    return count(who, share_sql(share, "share_events"));
  }
  // Counts the whole table, root included, so tests compare it with an earlier count instead of a
  // fixed number.
  std::int64_t nodes(Person& who) { return count(who, "SELECT count(*) FROM nodes"); }
  std::int64_t shares(Person& who) { return count(who, "SELECT count(*) FROM shares"); }

  Ed25519PublicKey alice_key() const { return alice_.signing.public_bytes(); }
};

// The whole road: Alice shares a folder three levels deep, the envelope goes to her provider,
// Bob reads it with his secret, checks the fingerprint, accepts and can open what was shared;
// then Alice revokes.
TEST_F(Acceptance, BobAcceptsAFolderAliceSharedAndAliceRevokesIt) {
  auto& a = alice_.drive;
  // Sharing `top` has to bring along everything below it: Projects, 2026, drafts and the imported
  // file, which are the four nodes expected in the bundle later.
  const NodeId top = a.add_node(a.root(), NodeType::kFolder, "Projects");
  const NodeId mid = a.add_node(top, NodeType::kFolder, "2026");
  const NodeId leaf = a.add_node(mid, NodeType::kFolder, "drafts");
  const auto source = a.dir() / "notes.txt";
  std::string content(10'000, 'x');
  // The alphabet repeats every 26 bytes (byte 25 is 'z', byte 26 is 'a' again), so shifted or
  // reordered content would not compare equal at the end.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the import reads it.
  std::ofstream(source, std::ios::binary) << content;
  const auto imported =
      must(core::import::import_file(a.db(), a.session(), a.store(), leaf, source, "notes.txt"),
           "importing");

  const Made made = share(alice_, top, bob_.exchange_public(), {.message = "for you"});
  const ShareId share_id = made.invitation.share_id;
  // Alice needs her own row for this share: the revocation at the end of the test is checked on
  // it.
  record_owner_row(alice_, made);
  const auto envelope =
      must(remote::seal_envelope_object(bob_.exchange_public(), share_id, made.invitation),
           "sealing the envelope");
  ASSERT_TRUE(blocking([&] { return remote::upload_envelope(*provider_, share_id, envelope); }));

  // Bob reads the envelope and sees who sent it.
  const auto stored = blocking([&] {
    return base::runtime::block_on([&]() -> provider_api::Task<Bytes> {
      auto stream =
          co_await provider_->get_object(core::keys::share_envelope(share_id.to_string()));
      // A failed fetch leaves the coroutine with the provider's error, which then fails the
      // assertion on `stored` instead of reaching the decryption.
      if (!stream) co_return std::unexpected(stream.error());
      co_return co_await provider_api::bytes_from_stream(std::move(*stream), 1 << 21);
    }());
  });
  ASSERT_TRUE(stored);
  const std::string text = must(testing::open_envelope(bob_.exchange, *stored), "opening");
  // The envelope was sealed from the invitation struct, not from this text, so equality also shows
  // that writing the invitation twice gives the same bytes.
  EXPECT_EQ(text, made.text);
  const auto summary = must(invitation::inspect_invitation(base::as_bytes(text)), "inspecting");
  // The summary's key comes from the invitation itself and proves nothing alone. Matching its
  // fingerprint with Alice's real key stands for Bob's confirmation, after which the key may be
  // passed to accept().
  EXPECT_EQ(summary.sender_fingerprint, invitation::sender_fingerprint(alice_key()));

  const auto bob_nodes = nodes(bob_);
  const auto row = must(accept(bob_, text, summary.sender_signing_pub), "accepting");
  EXPECT_EQ(row.id, share_id);
  // The share and node ids are taken over from Alice, but the row belongs to Bob's drive.
  EXPECT_EQ(row.drive_id, bob_.drive.id());
  EXPECT_EQ(row.node_id, top);
  EXPECT_EQ(row.share_type, ShareType::kSharedFolder);
  EXPECT_EQ(row.permission, SharePermission::kViewDownload);
  EXPECT_EQ(row.status, ShareStatus::kActive);
  EXPECT_EQ(row.last_accessed_at, 2'000);
  EXPECT_FALSE(row.wrapped_metadata_key);  // received, not made here
  // The shared folder stands in Bob's tree as a shared mount under his root, under its name.
  EXPECT_EQ(nodes(bob_), bob_nodes + 1);
  // The mount keeps Alice's node id, so `top` finds it in Bob's catalogue too. One row was added
  // for a bundle of four nodes: the nodes below the shared folder get none at acceptance.
  const auto mount = must(core::db::get_node(bob_.drive.db(), top), "reading the mount");
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->node_type, NodeType::kSharedMount);
  EXPECT_EQ(mount->parent_id, bob_.drive.root());
  // The name has to open with Bob's session, which does not hold Alice's keys.
  EXPECT_EQ(must(core::nodes::node_name(bob_.drive.session(), *mount), "name"), "Projects");
  EXPECT_EQ(count(bob_, share_sql(share_id, "share_events") +
                            " AND event_type = 'accepted' AND "
                            "actor_device_id = '" +
                            bob_.device.to_string() + "'"),
            1);

  // Every key of the bundle opens with the share key and is Alice's own key.
  store_rows::ShareEventLedger fresh(alice_.drive.db());  // Alice's catalogue saw no acceptance
  // Bob's own ledger has already seen this nonce and would report a replay, hence the other
  // ledger. The second run is needed because accept() returns only the row, while this call gives
  // the share key and the bundle.
  const auto accepted = must(
      invitation::verify_and_accept(base::as_bytes(text), bob_.exchange, alice_key(), fresh, 2'000),
      "verifying again");
  const auto& bundle = accepted.bundle;
  ASSERT_EQ(bundle.nodes.size(), 4u);
  for (const auto& node : bundle.nodes) {
    const auto mine = must(core::db::get_node(a.db(), node.node_id), "alice's node");
    // The associated data must repeat the binding, share id and node id used for wrapping, or
    // opening fails. The last argument is empty because a node key belongs to no version.
    const auto opened =
        must(crypto::aead::open_secret_bytes(
                 accepted.share_key.span(),
                 keys::aad(KeyBinding::kShareChild, share_id, node.node_id, std::nullopt),
                 node.wrapped_metadata_key),
             "opening a node key");
    // The same key is reached by two routes: through the share key as Bob does, and through
    // Alice's keyring from her own node row.
    EXPECT_EQ(opened, must(a.session().keyring().unwrap_node_key(node.node_id.to_string(),
                                                                 mine->metadata_key_wrapped),
                           "alice's node key"));
  }
  ASSERT_EQ(bundle.versions.size(), 1u);
  const auto& version = bundle.versions[0];
  EXPECT_EQ(version.version_id, imported.version_id);
  // Here the binding is read from the bundle entry and the version id joins the associated data,
  // so the wrapped key cannot be taken for that of another version.
  const auto content_key =
      must(crypto::aead::open_secret_bytes(
               accepted.share_key.span(),
               keys::aad(version.binding, share_id, version.node_id, version.version_id),
               version.wrapped_content_key),
           "opening the content key");
  // With it Bob reads Alice's manifest and a chunk of her file as her store holds them.
  const std::string drive_text = bundle.drive_id.to_string();
  const auto manifest =
      must(manifest::seal::open_manifest(
               content_key.span(), drive_text, version.node_id, version.version_id,
               read_file(a.store().object_path(*version.manifest_object_id))),
           "opening the manifest");
  // The 10'000 bytes fit in one chunk, which is why index 0 below covers the whole file.
  ASSERT_EQ(manifest.chunks.size(), 1u);
  const std::string node_text = version.node_id.to_string();
  const std::string version_text = version.version_id.to_string();
  // The associated data is rebuilt from ids in the bundle alone, with Alice's drive id and not
  // Bob's, because the chunk was sealed in her drive.
  const auto chunk =
      must(crypto::aead::open_bytes(content_key.span(),
                                    crypto::content::chunk_aad({.drive_id = drive_text,
                                                                .node_id = node_text,
                                                                .version_id = version_text,
                                                                .chunk_index = 0}),
                                    read_file(a.store().object_path(manifest.chunks[0].object_id))),
           "opening the chunk");
  EXPECT_EQ(std::string(chunk.begin(), chunk.end()), content);

  // Alice revokes: the envelope is gone, her row revoked, her chain one event longer.
  const auto chain = events(alice_, share_id);
  const auto outcome = blocking(
      [&] { return revoke::revoke_share(a.db(), a.session(), *provider_, share_id, 3'000); });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->rotation_required);
  // The provider stores its objects under this folder, so the removal can be checked on disk
  // without going through the provider.
  EXPECT_FALSE(std::filesystem::exists(remote_dir_.path() / "shares" / share_id.to_string()));
  EXPECT_EQ(share_row(alice_, share_id).status, ShareStatus::kRevoked);
  EXPECT_EQ(events(alice_, share_id), chain + 1);
}

TEST_F(Acceptance, OnADriveThatHoldsTheNodeThePendingRowBecomesActive) {
  auto& a = alice_.drive;
  const NodeId folder = a.add_node(a.root(), NodeType::kFolder, "Shared");
  // Registers the device as one of the drive's own. Accepting without a confirmed key depends on
  // it, because the sender's key is then looked up in the drive.
  devices_of_[&alice_].add(alice_);
  // Addressed to this device itself, as one of the drive's devices would receive it.
  const Made made = share(alice_, folder, alice_.exchange_public());
  const auto pending = record_owner_row(alice_, made);
  const auto before = nodes(alice_);
  // No key confirmed: the sender is a device of this drive, whose key the drive knows.
  const auto row = must(accept(alice_, made.text, std::nullopt), "accepting");
  EXPECT_EQ(row.status, ShareStatus::kActive);
  EXPECT_EQ(row.last_accessed_at, 2'000);
  // The pending row is updated in place: the owner's wrapped key and creation time survive,
  // whereas a row created by receiving a share has no such key.
  EXPECT_EQ(row.wrapped_metadata_key, pending.wrapped_metadata_key);
  EXPECT_EQ(row.created_at, pending.created_at);
  // The node is already in this drive, so no mount is added for it.
  EXPECT_EQ(nodes(alice_), before);
  EXPECT_EQ(events(alice_, made.invitation.share_id), 1);
}

TEST_F(Acceptance, TheSenderKeyMustBeKnownOrConfirmed) {
  const NodeId folder = alice_.drive.add_node(alice_.drive.root(), NodeType::kFolder, "Shared");
  const Made made = share(alice_, folder, bob_.exchange_public());
  // Bob's drive knows nothing of Alice's device and Bob confirmed nothing.
  EXPECT_EQ(error_of(accept(bob_, made.text, std::nullopt)),
            ShareError::invalid("sender_unconfirmed"));
  // Bob confirmed someone else's key.
  const auto other = crypto::sign::Ed25519KeyPair::generate().public_bytes();
  // Confirming a key does not replace the signature check: the invitation must verify under
  // exactly the confirmed key.
  EXPECT_EQ(error_of(accept(bob_, made.text, other)), ShareError::signature());
  // An invitation that names one of Bob's own devices must carry that device's key, whatever
  // key was confirmed.
  devices_of_[&bob_].add(bob_);
  Made impostor = share(alice_, folder, bob_.exchange_public());
  impostor.invitation.sender_device = bob_.device;
  // Signing comes after the sender device is changed, because the signature covers that field. The
  // result is properly signed by Alice, so the mismatch between device and key is the only reason
  // left to refuse it.
  const auto signature =
      alice_.signing.sign(must(invitation::canonical_bytes(impostor.invitation), "bytes"));
  impostor.invitation.signature.assign(signature.begin(), signature.end());
  // The text is written anew, since impostor.text still holds the invitation as it was before the
  // change.
  const auto text = must(invitation::to_json(impostor.invitation), "writing");
  EXPECT_EQ(error_of(accept(bob_, text, alice_key())), ShareError::signature());
  EXPECT_EQ(shares(bob_), 0);
}

TEST_F(Acceptance, AnInvitationIsAcceptedOnceAndAFreshNonceIsNoReplay) {
  const NodeId file = alice_.drive.add_node(alice_.drive.root(), NodeType::kFile, "a.txt");
  const Made made = share(alice_, file, bob_.exchange_public());
  const ShareId share_id = made.invitation.share_id;
  const auto first = must(accept(bob_, made.text, alice_key()), "accepting");
  // A shared file is a direct share, while the folder in the first test became a shared folder.
  EXPECT_EQ(first.share_type, ShareType::kDirectRecipient);
  const auto nodes_after = nodes(bob_);

  // The later time does not matter; the repeated nonce alone makes this a replay, and row, events
  // and nodes must stay as they were.
  EXPECT_EQ(error_of(accept(bob_, made.text, alice_key(), 2'500)), ShareError::replayed());
  EXPECT_EQ(events(bob_, share_id), 1);
  EXPECT_EQ(share_row(bob_, share_id), first);
  EXPECT_EQ(nodes(bob_), nodes_after);

  // Passing the earlier share id gives a second invitation to the same share, differing in its
  // nonce.
  const Made again = share(alice_, file, bob_.exchange_public(), {}, share_id);
  ASSERT_NE(again.invitation.nonce, made.invitation.nonce);
  const auto second = must(accept(bob_, again.text, alice_key(), 2'500), "a fresh nonce");
  EXPECT_EQ(second.last_accessed_at, 2'500);
  EXPECT_EQ(events(bob_, share_id), 2);
  // Accepting again renews the access time and adds an event, but reuses the node that already
  // stands in the tree.
  EXPECT_EQ(nodes(bob_), nodes_after);
}

TEST_F(Acceptance, ARevokedOrExpiredShareIsNotRevivedByAnOldInvitation) {
  const NodeId folder = alice_.drive.add_node(alice_.drive.root(), NodeType::kFolder, "Shared");
  const Made made = share(alice_, folder, bob_.exchange_public());
  const ShareId share_id = made.invitation.share_id;
  ASSERT_TRUE(accept(bob_, made.text, alice_key()));
  for (const auto& [status, expected] : {std::pair{"revoked", ShareError::invalid("share_revoked")},
                                         std::pair{"expired", ShareError::expired()}}) {
    // No WHERE is needed, as Bob holds just this one share. The second round overwrites "revoked"
    // with "expired".
    ASSERT_TRUE(bob_.drive.db().execute("UPDATE shares SET status = ?1", std::string(status)));
    const auto before = share_row(bob_, share_id);
    // Each round makes an invitation with a new nonce, so the refusal must come from the stored
    // status and not from the replay check.
    const Made old = share(alice_, folder, bob_.exchange_public(), {}, share_id);
    EXPECT_EQ(error_of(accept(bob_, old.text, alice_key(), 2'600)), expected) << status;
    EXPECT_EQ(share_row(bob_, share_id), before) << status;
    EXPECT_EQ(events(bob_, share_id), 1) << status;
  }
}

TEST_F(Acceptance, AFailedAcceptanceEventLeavesNoShareAndNoPlaceholder) {
  const NodeId folder = alice_.drive.add_node(alice_.drive.root(), NodeType::kFolder, "Shared");
  const Made made = share(alice_, folder, bob_.exchange_public());
  // ABORT undoes only the failing insert and leaves earlier statements of a transaction in place.
  // The share row and the mount therefore disappear only if accept() rolls back the whole
  // acceptance.
  ASSERT_TRUE(bob_.drive.db().execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON share_events BEGIN SELECT RAISE(ABORT, 'no'); END"));
  const auto before = nodes(bob_);
  const auto failed = accept(bob_, made.text, alice_key());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ShareErrorKind::kDb);
  EXPECT_EQ(shares(bob_), 0);
  EXPECT_EQ(nodes(bob_), before);
  // Once the catalogue takes the event again, the same invitation is accepted.
  ASSERT_TRUE(bob_.drive.db().execute_batch("DROP TRIGGER refuse"));
  // Success here also shows that the failed attempt did not use up the nonce.
  EXPECT_TRUE(accept(bob_, made.text, alice_key()));
}

}  // namespace
}  // namespace tamblorix::sharing::accept
