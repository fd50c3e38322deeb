/*
 * Builds the setting in which sharing is tested: two people with their own drives and device keys,
 * a provider folder, and helpers that make, open, accept and record shares. A test starts with
 * share(), which grants the keys, seals the optional parts, signs the invitation and returns it
 * with its text and share key. The result can then go to accept() as text, to record_owner_row()
 * for the owner's catalogue, or into an envelope that open_envelope() reads back. Provider calls
 * run through blocking(), which hands them to the runtime and waits.
 */
#pragma once

// Two people in one process, each with a real drive (created and unlocked by the drive core)
// and the keys of one device, and a local-folder provider in a temporary folder for the owner's
// envelopes, reached from a blocking thread of a real runtime as the application reaches it.

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

#include "tamblorix/base/runtime.hpp"
#include "tamblorix/base/testing/temp_dir.hpp"
#include "tamblorix/contracts/try.hpp"
#include "tamblorix/core/testing/unlocked_drive.hpp"
#include "tamblorix/crypto/aead.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/crypto/jsonguard.hpp"
#include "tamblorix/crypto/recipient_json.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "tamblorix/sharing/accept.hpp"
#include "tamblorix/sharing/invitation.hpp"
#include "tamblorix/sharing/keys.hpp"
#include "tamblorix/sharing/labels.hpp"
#include "tamblorix/sharing/remote.hpp"

namespace tamblorix::sharing::testing {

using base::Bytes;
using contracts::enums::NodeType;
using contracts::enums::SharePermission;
using contracts::ids::DeviceId;
using contracts::ids::NodeId;
using contracts::ids::ShareId;

// The error of a failed result, the kind of it, or none for a success.
inline std::optional<error::ShareError> error_of(const auto& result) {
  if (result) return std::nullopt;
  return result.error();
}
inline std::optional<error::ShareErrorKind> failure_of(const auto& result) {
  if (result) return std::nullopt;
  return result.error().kind();
}

// One person's drive and the keys of their device.
struct Person {
  // The drive has its own keys, separate from the three device members below, which are generated
  // afresh for each Person. The signing pair signs invitations and the exchange pair receives
  // them.
  core::testing::UnlockedDrive drive;
  DeviceId device = DeviceId::generate();
  crypto::sign::Ed25519KeyPair signing = crypto::sign::Ed25519KeyPair::generate();
  crypto::agree::X25519KeyPair exchange = crypto::agree::X25519KeyPair::generate();

  // Copies the fixed-size key into the Bytes that share() and the sealing functions are given
  // here.
  [[nodiscard]] Bytes exchange_public() const {
    const auto key = exchange.public_bytes();
    return Bytes(key.begin(), key.end());
  }
};

// The device records of a drive, as a map.
class MapDeviceKeys final : public accept::DeviceKeys {
 public:
  // Adding the same person again replaces the stored key, since the device id is the map key.
  void add(const Person& person) { keys_[person.device] = person.signing.public_bytes(); }
  error::Result<std::optional<crypto::sign::Ed25519PublicKey>> signing_key(
      const DeviceId& device) override {
    const auto it = keys_.find(device);
    // An unknown device is a successful answer holding no key, not an error, so the caller can
    // tell it from a failed lookup.
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<DeviceId, crypto::sign::Ed25519PublicKey> keys_;
};

// The default times form a sequence: created at 1'000, accepted at 2'000 by the default of
// accept(). A test of expiry picks expires_at relative to these.
struct ShareOptions {
  SharePermission permission = SharePermission::kViewDownload;
  std::optional<std::int64_t> expires_at{};
  std::optional<std::string> message{};
  bool with_sender_device = true;
  std::int64_t created_at = 1'000;
};

// A made invitation, its text and its share key.
struct Made {
  // The text is the JSON of this very invitation, written before the invitation was moved in here.
  // The share key is kept beside it because the invitation's message is sealed under it.
  invitation::Invitation invitation;
  std::string text;
  base::SecretBytes share_key;
};

// Reads an envelope back with the recipient's secret: the invitation text it holds. Nothing in
// the application reads envelopes; this reverses remote::seal_envelope_object step by step.
inline error::Result<std::string> open_envelope(const crypto::agree::X25519KeyPair& own,
                                                base::ByteView envelope) {
  // One error stands for every malformed part, while a key or ciphertext that does not open is
  // reported as crypto. Tests can thus tell a broken format from the wrong recipient.
  const auto bad = error::ShareError::invalid("envelope");
  const auto value =
      TRY(map_error(crypto::jsonguard::parse_hardened(
                        envelope, {.max_bytes = remote::kMaxEnvelopeBytes, .max_depth = 4}),
                    bad));
  // The four fields are format, shareId, wrappedEnvelopeKey and sealedInvitation, so an additional
  // field is refused. The size is tested first, which keeps the lookup from running on an empty
  // object.
  if (value.size() != 4 || value.at("format") != remote::kEnvelopeFormat) {
    return std::unexpected(bad);
  }
  // The associated data is rebuilt from the share id inside the envelope and used for both layers
  // below. Altering that id makes the wrapped key fail to open.
  const auto share = TRY(map_error(ShareId::parse(value.at("shareId").get<std::string>()), bad));
  const auto aad = remote::envelope_aad(share);
  const auto wrapped =
      TRY(map_error(crypto::recipient_json::decode(value.at("wrappedEnvelopeKey")), bad));
  // The first layer: the recipient's secret opens the envelope key, with the label as context.
  // That key then opens the invitation in the second layer, so the order cannot be swapped.
  const auto key = TRY(map_error(crypto::recipient::open_as_recipient(
                                     own, base::as_bytes(labels::kShareEnvelopeKey), aad, wrapped),
                                 error::ShareError::crypto()));
  const auto sealed =
      TRY(map_error(crypto::b64::decode(value.at("sealedInvitation").get<std::string>()), bad));
  const auto text = TRY(
      map_error(crypto::aead::open_bytes(key.span(), aad, sealed), error::ShareError::crypto()));
  return std::string(text.begin(), text.end());
}

class TwoPeople : public ::testing::Test {
 protected:
  // Runs `f` on a blocking thread of the runtime and waits for its result.
  template <class F>
  auto blocking(F f) -> std::invoke_result_t<F&> {
    // The task carries the result, or an exception thrown by `f`, back to the waiting test through
    // its future. Waiting also keeps the caller's locals alive, so `f` may capture them by
    // reference.
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(f));
    auto done = task.get_future();
    boost::asio::post(runtime_.blocking_executor(), std::move(task));
    return done.get();
  }

  // `owner` shares `node` with the holder of `recipient_public`, as share creation does.
  Made share(Person& owner, const NodeId& node, const Bytes& recipient_public,
             const ShareOptions& options = {}, std::optional<ShareId> share_id = std::nullopt) {
    const auto& session = owner.drive.session();
    const auto row = must(core::db::get_node(owner.drive.db(), node), "reading the node");
    EXPECT_TRUE(row.has_value());
    // The id is settled first because the bundle, the hint and the message are all made for it. A
    // test that needs a known id passes its own.
    const ShareId share = share_id.value_or(ShareId::generate());
    // A shared mount is granted as a folder; record_owner_row() makes the same choice, and the two
    // must agree.
    const bool folder =
        row->node_type == NodeType::kFolder || row->node_type == NodeType::kSharedMount;
    auto granted =
        must(keys::grant_bundle(session, owner.drive.db(), share, node, folder), "granting");
    // The hint is sealed with the owner's session, so it is meant for the owner's eyes. The
    // message stays empty here and is filled in below when the options have one.
    invitation::InvitationRequest request{
        .share_id = share,
        .node_id = node,
        .node_type = row->node_type,
        .permission = options.permission,
        .recipient_public_key = recipient_public,
        .sealed_recipient_hint = must(
            invitation::seal_recipient_hint(session, share, base::as_bytes("bob's key")), "hint"),
        .sealed_message = std::nullopt,
        .expires_at = options.expires_at,
        .created_at = options.created_at,
        .sender_device = options.with_sender_device ? std::optional(owner.device) : std::nullopt};
    // The message is sealed under the share key, which exists only after granting, so that a
    // holder of the key can read it.
    if (options.message) {
      request.sealed_message =
          must(invitation::seal_message(granted.share_key, share, base::as_bytes(*options.message)),
               "sealing the message");
    }
    // The bundle and the request are moved away, but the share key is passed on unmoved because
    // the result still needs it.
    auto made = must(invitation::create_invitation(session, owner.signing, granted.share_key,
                                                   std::move(granted.bundle), std::move(request)),
                     "creating the invitation");
    // The text has to be written before the invitation is moved into the result on the next line.
    std::string text = must(invitation::to_json(made), "writing the invitation");
    return Made{std::move(made), std::move(text), std::move(granted.share_key)};
  }

  // Accepts on `person`'s drive with their own device keys.
  error::Result<store_rows::ShareRow> accept(
      Person& person, std::string_view text,
      std::optional<crypto::sign::Ed25519PublicKey> confirmed, std::int64_t now = 2'000) {
    // The lookup by address creates an empty set of device keys on first use. Unless the test has
    // added the sender, signing_key() then finds nothing, and `confirmed` is the other place a
    // sender's key can come from.
    return accept::accept_and_record(person.drive.db(), person.drive.session(), person.exchange,
                                     devices_of_[&person],
                                     {.invitation_text = base::as_bytes(text),
                                      .confirmed_sender = confirmed,
                                      .actor = person.device,
                                      .now = now});
  }

  // The pending row share creation keeps on the owner's drive.
  store_rows::ShareRow record_owner_row(Person& owner, const Made& made) {
    const auto& inv = made.invitation;
    const bool folder = inv.node_ref.node_type == NodeType::kFolder ||
                        inv.node_ref.node_type == NodeType::kSharedMount;
    // The metadata column holds a sealed marker and not a wrapped key. It is sealed by the same
    // function as the recipient hint, for the same share id, under the session of the owner. The
    // status is left at its default, which the revocation tests read back as pending.
    store_rows::ShareRow row{.id = inv.share_id,
                             .drive_id = owner.drive.id(),
                             .node_id = inv.node_ref.node_id,
                             .share_type = folder ? contracts::enums::ShareType::kSharedFolder
                                                  : contracts::enums::ShareType::kDirectRecipient,
                             .permission = inv.permission,
                             .wrapped_metadata_key = must(invitation::seal_recipient_hint(
                                                              owner.drive.session(), inv.share_id,
                                                              base::as_bytes(labels::kOwnerMarker)),
                                                          "sealing the owner marker"),
                             .created_at = inv.created_at,
                             .expires_at = inv.expires_at};
    EXPECT_TRUE(store_rows::insert_share(owner.drive.db(), row));
    return row;
  }

  // A missing row fails the test and yields a default row, so the comparisons that follow still
  // run and do not read an empty optional.
  store_rows::ShareRow share_row(Person& person, const ShareId& share) {
    auto row = must(store_rows::get_share(person.drive.db(), share), "reading the share");
    EXPECT_TRUE(row.has_value());
    return row.value_or(store_rows::ShareRow{});
  }

  // Expects a query whose first column is an integer, such as count(*). The SQL itself is the
  // message shown when it fails.
  std::int64_t count(Person& person, const std::string& sql) {
    return must(person.drive.db().query_one(sql, core::db::column<std::int64_t>(0)), sql.c_str());
  }

  Person alice_;
  Person bob_;
  // Keyed by address, so a copy of a Person would have a different set of keys. Tests pass alice_
  // or bob_ themselves.
  std::map<const Person*, MapDeviceKeys> devices_of_;
  base::runtime::Runtime runtime_{1, 1};
  base::testing::TempDir remote_dir_{"share-remote"};
  // Declared after the folder because it is built from its path. Members are destroyed in reverse
  // order, so this handle is released before the folder goes.
  provider_api::ProviderHandle provider_ =
      provider_api::local_folder::make_provider({.root = remote_dir_.path(), .read_only = false});
};

}  // namespace tamblorix::sharing::testing
