/*
 * Tests sharing as commands: a share is made from a node and a recipient's key, handed over as
 * invitation text, inspected or accepted, and revoked. Answers, the shares table and the envelope
 * file in the local store are checked against each other. The recipient is the sending device
 * itself, a second device of the same drive, or a separate drive; who signed the invitation and
 * whose key it was sealed for decide the outcome. A provider has to be added before a share can be
 * made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "second_device_fixture.hpp"
#include "tamblorix/app/handlers/sharing.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/sign.hpp"
#include "tamblorix/sharing/invitation.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::Reply;
namespace library = tamblorix::sharing;

// The exchange key of the device of `harness` as a sender pastes it: unpadded base64url.
std::string exchange_key_text(CommandHarness& harness) {
  return harness.with_slot([](state::SessionSlot& slot) {
    const auto key = slot->identity->exchange_key().public_bytes();
    return crypto::b64::encode(base::ByteView(key.data(), key.size()));
  });
}

// A drive with one imported file and a local-folder store as its primary provider.
class ShareCommands : public testing::SecondDevice {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is looked for before
  // going on. The file's id and the own key are read while the drive is unlocked and stay usable
  // after a lock.
  void SetUp() override {
    SecondDevice::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(ok("nodes_import",
                 {{"sourcePaths", {source("notes.txt", "the notes").string()}}})["imported"],
              1);
    file_ = ok("nodes_list")["entries"][0]["id"];
    own_key_ = exchange_key_text(harness_);
  }

  // extra is merged last and can replace a default: a permission of edit wins over view_only,
  // while expiresAt or message is added. The reply comes back unchecked, so refusals can be tested
  // too.
  Reply create(const std::string& node, const std::string& key,
               const json& extra = json::object()) {
    json args = {{"nodeId", node}, {"recipientPublicKey", key}, {"permission", "view_only"}};
    args.update(extra);
    return call("share_create", args);
  }
  // For shares that must succeed. ASSERT cannot be used in a function that returns a value, so a
  // failure is recorded and an empty string returned, on which share_id_of would throw in
  // json::parse.
  std::string invitation(const std::string& node, const std::string& key,
                         const json& extra = json::object()) {
    const Reply made = create(node, key, extra);
    EXPECT_TRUE(made.ok()) << made.body;
    return made.ok() ? made.body["invitationJson"].get<std::string>() : std::string();
  }
  static std::string share_id_of(const std::string& invitation) {
    return json::parse(invitation)["shareId"];
  }
  std::filesystem::path envelope(const std::string& share) const {
    return data_.path() / "providers" / "store" / "shares" / share;
  }

  std::string file_;
  std::string own_key_;
};

// The recipient key is the device's own, so one drive plays both sides and the share goes from
// pending to active to revoked. It still stands under byMe after it was accepted.
TEST_F(ShareCommands, AShareIsListedAcceptedOnItsOwnDriveAndRevoked) {
  add_local_id("Primary");
  EXPECT_EQ(ok("shares_list"), json::parse(R"({"byMe":[],"withMe":[]})"));

  const auto text = invitation(file_, own_key_);
  const auto share = share_id_of(text);
  EXPECT_TRUE(std::filesystem::is_regular_file(envelope(share)));
  const auto listed = ok("shares_list");
  ASSERT_EQ(listed["byMe"].size(), 1u);
  EXPECT_TRUE(listed["withMe"].empty());
  EXPECT_EQ(listed["byMe"][0], json({{"id", share},
                                     {"nodeId", file_},
                                     {"nodeName", "notes.txt"},
                                     {"shareType", "direct_recipient"},
                                     {"permission", "view_only"},
                                     {"status", "pending"},
                                     {"createdAt", harness_.clock().now()}}));

  // This device signed it: its own device row vouches for the sender.
  const auto accepted = ok("share_accept", {{"invitationJson", text}});
  EXPECT_EQ(accepted["id"], share);
  EXPECT_EQ(accepted["status"], "active");
  EXPECT_EQ(accepted["nodeName"], "notes.txt");
  EXPECT_EQ(call("share_accept", {{"invitationJson", text}}).error(),
            "share_invalid share:already_accepted");

  harness_.clock().advance(5);
  const auto revoked = ok("share_revoke", {{"shareId", share}});
  EXPECT_EQ(revoked["shareId"], share);
  EXPECT_EQ(revoked["cuts"].size(), 3u);
  EXPECT_EQ(revoked["cannotUndo"].size(), 4u);
  EXPECT_EQ(revoked["rotationRequired"], false);
  EXPECT_FALSE(std::filesystem::exists(envelope(share)));
  const auto after = ok("shares_list")["byMe"][0];
  EXPECT_EQ(after["status"], "revoked");
  EXPECT_EQ(after["revokedAt"], harness_.clock().now());

  // The row keeps the recipient's key and the share key sealed for it in its JSON form.
  EXPECT_EQ(query("SELECT length(recipient_public_key) FROM shares"), 32);
  const auto wrapped =
      json::parse(query<std::string>("SELECT CAST(wrapped_content_key AS TEXT) FROM shares"));
  EXPECT_EQ(wrapped, json::parse(text)["wrappedShareKey"]);
  // A single zero byte cannot be decrypted as a name. The list must still answer, with a
  // placeholder in that entry, rather than fail as a whole.
  execute("UPDATE nodes SET name_encrypted = x'00' WHERE id = '" + file_ + "'");
  EXPECT_EQ(ok("shares_list")["byMe"][0]["nodeName"], "(unreadable name)");
}

TEST_F(ShareCommands, AFolderShareCoversItsSubtreeKeepsItsExpiryAndARevokedOneStaysRevoked) {
  add_local_id("Primary");
  const std::string docs = folder("docs");
  const std::string inner = folder("inner", docs);
  ok("nodes_import",
     {{"parentId", inner}, {"sourcePaths", {source("deep.txt", "deep down").string()}}});
  const std::string deep = ok("nodes_list", {{"parentId", inner}})["entries"][0]["id"];
  // Both limits are taken at their edge: one second from now is the earliest expiry accepted and
  // 4096 characters the longest message, since now itself and 4097 are refused in the argument
  // test.
  const auto expiry = harness_.clock().now() + 1;
  const auto text = invitation(
      docs, own_key_,
      {{"expiresAt", expiry}, {"permission", "edit"}, {"message", std::string(4096, 'm')}});
  const auto share = share_id_of(text);
  const auto listed = ok("shares_list")["byMe"][0];
  EXPECT_EQ(listed["shareType"], "shared_folder");
  EXPECT_EQ(listed["permission"], "edit");
  EXPECT_EQ(listed["expiresAt"], expiry);
  // The bundle reaches below the folder's own children, with the content key of the file there.
  const auto bundle = json::parse(text)["bundle"];
  std::vector<std::string> nodes;
  for (const auto& node : bundle["nodes"]) nodes.push_back(node["nodeId"]);
  // The exact order shows parents before children. Three nodes give only one version, because the
  // two folders have no content of their own.
  EXPECT_EQ(nodes, (std::vector<std::string>{docs, inner, deep}));
  ASSERT_EQ(bundle["versions"].size(), 1u);
  EXPECT_EQ(bundle["versions"][0]["nodeId"], deep);

  EXPECT_EQ(ok("share_revoke", {{"shareId", share}})["rotationRequired"], true);
  // The invitation was never used, so only the revoked row stands in its way.
  EXPECT_EQ(call("share_accept", {{"invitationJson", text}}).error(),
            "share_invalid share:share_revoked");
  EXPECT_EQ(ok("shares_list")["byMe"][0]["status"], "revoked");
}

TEST_F(ShareCommands, DevicesOfOneDriveAcceptEachOthersSharesUntilTheSenderIsRevoked) {
  // B is copied after the import in SetUp and before the first share. It therefore knows file_ and
  // A's device row, which vouches for A's signature without a senderFingerprint, but holds no
  // share of A's.
  make_device_b();
  ASSERT_FALSE(HasFatalFailure());
  add_local_id("Primary");
  const auto text = invitation(file_, exchange_key_text(*b_));

  const auto accepted = b_ok("share_accept", {{"invitationJson", text}});
  EXPECT_EQ(accepted["id"], share_id_of(text));
  EXPECT_EQ(accepted["status"], "active");
  EXPECT_EQ(accepted["nodeName"], "notes.txt");
  // B holds no owner marker for it: a share received.
  const auto on_b = b_ok("shares_list");
  EXPECT_TRUE(on_b["byMe"].empty());
  ASSERT_EQ(on_b["withMe"].size(), 1u);
  EXPECT_EQ(on_b["withMe"][0]["id"], share_id_of(text));
  // A share key sealed for B does not open with A's key: A made it, for someone else.
  EXPECT_EQ(call("share_accept", {{"invitationJson", text}}).error(),
            "share_invalid share:own_invitation");

  // The other way round: B shares for A, which knows B as a trusted device...
  const auto store = files_.path() / "b-store";
  // B was copied before A had a provider, so it adds one of its own, in a separate folder.
  std::filesystem::create_directories(store);
  b_ok("providers_add", {{"providerType", "local_folder"},
                         {"displayName", "B's"},
                         {"config", {{"root", store.string()}}}});
  const auto from_b = [&] {
    return b_ok("share_create", {{"nodeId", file_},
                                 {"recipientPublicKey", own_key_},
                                 {"permission", "view_download"}})["invitationJson"]
        .get<std::string>();
  };
  EXPECT_EQ(ok("share_accept", {{"invitationJson", from_b()}})["status"], "active");
  // ...until A revokes B: its signature then vouches for nothing.
  const auto pending = from_b();
  // The second invitation was signed while B was still trusted. Revoking B afterwards is enough to
  // refuse it, so what counts is the device's standing at the moment of acceptance.
  const auto devices = ok("devices_list");
  for (const auto& device : devices) {
    if (device["isSelf"] == false) ok("devices_revoke", {{"id", device["id"]}});
  }
  EXPECT_EQ(call("share_accept", {{"invitationJson", pending}}).error(),
            "share_invalid share:sender_unconfirmed");
}

// An invitation from outside the drive is shown before anything is recorded: what it shares and
// the fingerprint of the key that signed it, which the sender sees as its own. It is accepted
// only once that fingerprint is confirmed; a second paste, and the sender's own paste, are named
// for what they are.
TEST_F(ShareCommands, AnInvitationFromAnotherDriveIsShownAndAcceptedOnlyOnItsConfirmedSender) {
  // This drive is created on its own and has no device in common with the sender's, so it can know
  // the sender only by a fingerprint.
  testing::TempDir other_folder;
  CommandHarness other(other_folder.path(), commands::table());
  ASSERT_TRUE(other.call("drive_create", {{"passphrase", testing::kDrivePassphrase}}).ok());
  add_local_id("Primary");
  const auto text = invitation(file_, exchange_key_text(other), {{"permission", "edit"}});
  const auto own_key = ok("sharing_key");
  EXPECT_EQ(own_key["publicKey"], own_key_);
  const std::string sender = own_key["fingerprint"];
  EXPECT_EQ(sender.size(), 24u);
  EXPECT_NE(other.call("sharing_key").body["publicKey"], own_key_);

  const auto shown = other.call("share_inspect", {{"invitationJson", text}});
  ASSERT_TRUE(shown.ok()) << shown.body;
  // The whole answer is compared, so it also proves what is absent: no senderName, as the sender
  // is no device of this drive, no expiresAt, as none was set, and not the file's name.
  EXPECT_EQ(shown.body, json({{"shareId", share_id_of(text)},
                              {"nodeType", "file"},
                              {"permission", "edit"},
                              {"senderDevice", json::parse(text)["senderDevice"]},
                              {"senderFingerprint", sender},
                              {"state", "ready"}}));
  EXPECT_EQ(other.call("shares_list").body, json::parse(R"({"byMe":[],"withMe":[]})"));

  // Altered in transit, its signature no longer holds and nothing is recorded.
  auto altered = json::parse(text);
  // The right fingerprint is passed along, which shows that confirming the sender does not excuse
  // a signature that no longer fits the text.
  altered["permission"] = "manager";
  for (const char* command : {"share_inspect", "share_accept"}) {
    EXPECT_EQ(
        other.call(command, {{"invitationJson", altered.dump()}, {"senderFingerprint", sender}})
            .error(),
        "share_invalid share:signature")
        << command;
  }
  // A missing confirmation and a wrong one answer alike. The wrong one has the length of a real
  // fingerprint, 24 characters (five groups of four and four spaces), so its value is what gets it
  // refused.
  for (const json& confirmation :
       {json::object(), json{{"senderFingerprint", "0000 0000 0000 0000 0000"}}}) {
    json args = {{"invitationJson", text}};
    args.update(confirmation);
    EXPECT_EQ(other.call("share_accept", args).error(), "share_invalid share:sender_unconfirmed")
        << confirmation;
  }
  EXPECT_EQ(other.call("shares_list").body, json::parse(R"({"byMe":[],"withMe":[]})"));

  const auto accepted =
      other.call("share_accept", {{"invitationJson", text}, {"senderFingerprint", sender}});
  ASSERT_TRUE(accepted.ok()) << accepted.body;
  EXPECT_EQ(accepted.body["status"], "active");
  EXPECT_EQ(other.call("shares_list").body["withMe"].size(), 1u);

  EXPECT_EQ(other.call("share_inspect", {{"invitationJson", text}}).body["state"],
            "already_accepted");
  EXPECT_EQ(
      other.call("share_accept", {{"invitationJson", text}, {"senderFingerprint", sender}}).error(),
      "share_invalid share:already_accepted");
  // For the sender the same text is own_invitation, since its share key is sealed for the other
  // drive. An invitation made for the sender's own key is ready instead, as the inspection test
  // below shows.
  EXPECT_EQ(ok("share_inspect", {{"invitationJson", text}})["state"], "own_invitation");
  EXPECT_EQ(call("share_accept", {{"invitationJson", text}, {"senderFingerprint", sender}}).error(),
            "share_invalid share:own_invitation");
  // Acceptance on the other drive is not reported back, and the sender's own refused attempt
  // changes nothing, so the row is still pending.
  EXPECT_EQ(query<std::string>("SELECT status FROM shares"), "pending");
}

// An invitation that names one of the drive's devices as its sender but is signed with another
// key (a valid signature, of its own key) is refused already when shown, as acceptance refuses it.
TEST_F(ShareCommands, AnInvitationPosingAsADeviceOfTheDriveIsRefusedWhenShown) {
  add_local_id("Primary");
  // It starts as a real invitation, so senderDevice still names this drive's device. The key is
  // swapped before canonical_bytes is taken and the signature made last, over the invitation in
  // its final form.
  auto posing =
      library::invitation::parse_invitation(base::as_bytes(invitation(file_, own_key_))).value();
  const auto mallory = crypto::sign::Ed25519KeyPair::generate();
  const auto key = mallory.public_bytes();
  posing.sender_signing_pub.assign(key.begin(), key.end());
  const auto signature = mallory.sign(library::invitation::canonical_bytes(posing).value());
  posing.signature.assign(signature.begin(), signature.end());
  const auto forged = library::invitation::to_json(posing).value();
  // The library's check passes on its own, so the refusal below has to come from comparing the
  // signing key with the one recorded for the named device.
  ASSERT_TRUE(library::invitation::inspect_invitation(base::as_bytes(forged)))
      << "its signature holds for its own key";
  // The fingerprint passed is the true one of the foreign key and still does not help: a sender
  // that names a known device is held to that device's key, whatever is confirmed.
  for (const char* command : {"share_inspect", "share_accept"}) {
    EXPECT_EQ(call(command, {{"invitationJson", forged},
                             {"senderFingerprint", library::invitation::sender_fingerprint(key)}})
                  .error(),
              "share_invalid share:signature")
        << command;
  }
}

// A sender that is one of the drive's devices is named, and needs no confirmation; an expired
// invitation is refused already when shown.
TEST_F(ShareCommands, InspectingNamesTheDrivesOwnSenderAndRefusesAnExpiredInvitation) {
  add_local_id("Primary");
  const auto text = invitation(file_, own_key_, {{"expiresAt", harness_.clock().now() + 10}});
  const auto shown = ok("share_inspect", {{"invitationJson", text}});
  EXPECT_EQ(shown["senderName"], ok("devices_list")[0]["displayName"]);
  EXPECT_EQ(shown["state"], "ready");
  EXPECT_EQ(shown["expiresAt"], harness_.clock().now() + 10);
  // The expiry is the first moment at which the invitation no longer holds: made at t for t + 10,
  // it is ready at t and expired at exactly t + 10.
  harness_.clock().advance(10);
  EXPECT_EQ(call("share_inspect", {{"invitationJson", text}}).error(), "share_expired");
  EXPECT_EQ(call("share_accept", {{"invitationJson", text}}).error(), "share_expired");
}

TEST_F(ShareCommands, ArgumentsAreCheckedBeforeAnythingIsMade) {
  add_local_id("Primary");
  const auto now = harness_.clock().now();
  // 31 and 33 bytes lie on either side of the 32 a key has. Both are valid base64url, so it is the
  // length check that refuses them.
  const std::string short_key = crypto::b64::encode(std::vector<std::uint8_t>(31, 7));
  const std::string long_key = crypto::b64::encode(std::vector<std::uint8_t>(33, 7));
  struct Case {
    std::string node;
    std::string key;
    json extra;
    std::string error;
  };
  // A key with padding or with a + is refused as text, before its length is looked at. The last
  // case has a well-formed id that names no node, so it passes the parsing and fails on the
  // lookup.
  const std::vector<Case> cases = {
      {"not-a-uuid", own_key_, json::object(), "invalid_input node_id:invalid"},
      {file_, own_key_, {{"permission", "owner"}}, "invalid_input permission:unknown"},
      {file_, own_key_ + "=", json::object(), "invalid_input recipient_key:invalid"},
      {file_, "+" + own_key_.substr(1), json::object(), "invalid_input recipient_key:invalid"},
      {file_, short_key, json::object(), "invalid_input recipient_key:length"},
      {file_, long_key, json::object(), "invalid_input recipient_key:length"},
      {file_, own_key_, {{"expiresAt", now}}, "invalid_input expiry:in_the_past"},
      {file_, own_key_, {{"message", std::string(4097, 'm')}}, "invalid_input message:too_long"},
      {contracts::ids::NodeId::generate().to_string(), own_key_, json::object(),
       "invalid_input node:not_found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(create(c.node, c.key, c.extra).error(), c.error) << c.extra.dump();
  }
  EXPECT_EQ(call("share_revoke", {{"shareId", "x"}}).error(), "invalid_input share_id:invalid");
  EXPECT_EQ(
      call("share_revoke", {{"shareId", contracts::ids::ShareId::generate().to_string()}}).error(),
      "invalid_input share:not_found");
  // 1,048,577 is one byte over 1 MiB. The text is all spaces and no JSON, so too_large rather than
  // share:decode shows that the size is checked before parsing.
  EXPECT_EQ(call("share_accept", {{"invitationJson", std::string(1'048'577, ' ')}}).error(),
            "invalid_input invitation:too_large");
  EXPECT_EQ(call("share_accept", {{"invitationJson", "{}"}}).error(), "share_invalid share:decode");
  // None of the refusals above may leave a row or a shares folder behind.
  EXPECT_EQ(query("SELECT count(*) FROM shares"), 0);
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "providers" / "store" / "shares"));
}

TEST_F(ShareCommands, WithoutAPrimaryProviderOrAnUnlockedDriveNothingIsShared) {
  const std::string share = contracts::ids::ShareId::generate().to_string();
  EXPECT_EQ(create(file_, own_key_).error(), "invalid_input share:no_provider");
  EXPECT_EQ(call("share_revoke", {{"shareId", share}}).error(), "invalid_input share:no_provider");

  add_local_id("Primary");
  const auto made = share_id_of(invitation(file_, own_key_));
  // The shared pointer is copied out before the lock, because locking empties the map and the
  // blocking steps below still need a provider to be called with.
  const auto provider = harness_.app().with_providers(
      [](state::ProviderMap& loaded) { return loaded.begin()->second; });
  ok("drive_lock");
  EXPECT_EQ(call("shares_list").error(), "drive_locked");
  EXPECT_EQ(call("share_accept", {{"invitationJson", "{}"}}).error(), "drive_locked");
  // Locking unloads the providers, so the commands stop there; the blocking steps themselves
  // refuse a locked drive too, for a lock that comes between the checks and the step.
  EXPECT_EQ(create(file_, own_key_).error(), "invalid_input share:no_provider");
  harness_.with_slot([&](state::SessionSlot& slot) {
    const auto id = contracts::ids::ShareId::parse(made);
    ASSERT_TRUE(id);
    EXPECT_EQ(handlers::sharing::revoke_share_blocking(slot, *provider, *id, 0).error().code(),
              "drive_locked");
    handlers::sharing::CreateShareRequest request;
    request.node_id = *contracts::ids::NodeId::parse(file_);
    EXPECT_EQ(handlers::sharing::create_share_blocking(slot, *provider, request).error().code(),
              "drive_locked");
  });
  // The refused revocation left both halves of the share as they were: the envelope in the store
  // and the pending row.
  EXPECT_TRUE(std::filesystem::exists(envelope(made)));
  EXPECT_EQ(query<std::string>("SELECT status FROM shares"), "pending");
}

}  // namespace
}  // namespace tamblorix::app::commands
