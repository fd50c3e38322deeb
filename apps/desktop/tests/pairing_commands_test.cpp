// Pairing through the dispatcher between two application states of one drive: the fixture's
// drive admits, and a second state plays the joining device, holding a copy of the catalogue
// without any key envelope (so only the transported master key can unlock it) and the same
// local folder as its primary provider.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "open_drive_fixture.hpp"
#include "pairing_peer.hpp"
#include "tamblorix/app/commands.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/crypto/b64.hpp"
#include "tamblorix/provider_api/local_folder.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::commands {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::Joiner;
using testing::OpenDrive;
using testing::Reply;
using testing::TempDir;

// Drives the pairing commands from both ends and carries the data between them by hand. An offer
// from start() goes to respond(), whose text complete() sends back to the admitter; admission
// leaves a key transport in the store folder that both harnesses share. On the joining side
// remember() must set the pending join before fetch() can read that transport and install a key
// envelope. Each harness has its own catalogue and its own clock, so moving one clock does not age
// anything on the other side. The refusal tests also check that the catalogues stay as they were.
constexpr std::string_view kJoinerPassphrase = "joiner's own passphrase";

// Fixture with two harnesses: the inherited harness_ admits and joiner_ joins. The inherited
// query() and execute() reach the admitter's catalogue alone, so the joiner's state is read
// through its own slot, as joiner_envelopes() does.
class PairingCommands : public OpenDrive {
 protected:
  // The folder, the provider and the two ids must exist before make_joiner() runs: it copies the
  // catalogue as it stands at that moment and uses drive_id_ and provider_ itself. Anything
  // created later on the admitter is absent from the joiner's copy.
  void SetUp() override {
    OpenDrive::SetUp();
    ASSERT_TRUE(harness_.call("nodes_create_folder", {{"name", "Photos"}}).ok());
    provider_ = add_local_id("Store");
    ASSERT_FALSE(provider_.empty());
    drive_id_ = query<std::string>("SELECT id FROM drives");
    admitter_ = query<std::string>("SELECT id FROM devices WHERE is_self = 1");
    make_joiner();
  }

  // Builds the joining device without any command: copy the catalogue, strip the copy, open it
  // into the joiner's slot, then register the shared store as its provider.
  void make_joiner() {
    const auto drive = contracts::ids::DriveId::parse(drive_id_);
    ASSERT_TRUE(drive);
    const core::paths::DrivePaths paths(joiner_data_.path());
    ASSERT_TRUE(paths.ensure_drive_dirs(*drive));
    // VACUUM INTO writes a consistent copy while the admitter keeps its database open. The
    // target's folder has to exist already, hence ensure_drive_dirs above.
    execute("VACUUM INTO '" + paths.drive_db(*drive).string() + "'");
    {
      // The inner block destroys this handle before Drive::open below opens the same file.
      auto copy = must(core::db::Db::open(paths.drive_db(*drive)), "opening the copy");
      // With no envelopes left, neither passphrase can unlock the copy until fetch() installs one.
      // Clearing is_self and the device_identity setting stops the copy from presenting itself as
      // the admitter, whose row stays in devices as an ordinary one.
      ASSERT_TRUE(copy.execute_batch(
          "DELETE FROM key_envelopes; DELETE FROM sync_journal; UPDATE devices SET is_self = 0;"
          " DELETE FROM drive_settings WHERE key = 'device_identity'"));
    }
    joiner_ = std::make_unique<CommandHarness>(joiner_data_.path(), commands::table());
    joiner_->with_slot([&](state::SessionSlot& slot) {
      slot = must(state::Drive::open(joiner_data_.path(), *drive), "opening the joiner's drive");
    });
    // The provider is registered under the id it has in the admitter's catalogue and with the same
    // root, so a file that one side publishes is at once visible to the other.
    joiner_->app().with_providers([&](state::ProviderMap& loaded) {
      loaded[provider_] = provider_api::local_folder::make_provider({.root = store_root()});
    });
  }

  // Must match the default folder of add_local(), which SetUp relies on when it adds the provider.
  [[nodiscard]] std::filesystem::path store_root() const {
    return data_.path() / "providers" / "store";
  }
  // The transport is stored under a key derived from the joiner's device id, so two joiners never
  // share a file and its existence shows whether that one device was given keys.
  [[nodiscard]] std::filesystem::path transport_file(const Joiner& peer) const {
    return store_root() / core::keys::pairing(peer.device.to_string());
  }

  // The offer arrives as JSON text inside a string member, so it is parsed a second time here.
  // Calling this again replaces the open offer, and responses to the earlier one then fail with
  // pairing:nonce_mismatch.
  json start() {
    const Reply offer = harness_.call("pairing_start");
    EXPECT_TRUE(offer.ok()) << offer.body;
    return json::parse(offer.body["qrPayload"].get<std::string>());
  }
  // The response `peer` makes to `offer`, as pasted text.
  static std::string respond(const Joiner& peer, const json& offer,
                             const std::string& name = "Laptop") {
    // The offer carries the nonce as base64 text, while the peer works on the raw bytes.
    const auto nonce = must(crypto::b64::decode(offer["nonce"].get<std::string>()), "nonce");
    return peer.response(offer["driveId"], nonce, name, "linux").dump();
  }
  // The fingerprint of the keys a response text names, as the preview shows it; empty when the
  // text names none.
  static std::string fingerprint_in(const std::string& payload) {
    const auto parsed = json::parse(payload, nullptr, false);
    // Parsing runs without exceptions, so text that is not JSON, such as the 8193 blanks of the
    // size case, ends here with an empty string. An object without keys, such as "{}", goes on and
    // gets the fingerprint of two empty byte strings.
    if (!parsed.is_object()) return {};
    const auto key = [&](const char* name) {
      const auto text = parsed.value(name, std::string());
      return crypto::b64::decode(text).value_or(base::Bytes());
    };
    return pairing::fingerprint(key("signingPub"), key("exchangePub"));
  }
  // pairing_complete as the accept dialog sends it once its user confirmed the fingerprint.
  Reply complete(const std::string& payload) {
    // The fingerprint comes from the payload itself, so this helper cannot provoke
    // pairing:fingerprint_mismatch. Tests of that check call the command directly with a different
    // fingerprint.
    return harness_.call("pairing_complete",
                         {{"payload", payload}, {"fingerprint", fingerprint_in(payload)}});
  }
  // What the joining device keeps of `offer` until it fetches its keys.
  void remember(const Joiner& peer, const json& offer) {
    // Overwrites any earlier pending join. The exchange secret is copied, so the peer keeps its
    // own and can be remembered again for another attempt.
    joiner_->app().with_pending_join([&](std::optional<pairing::PendingJoin>& pending) {
      pending = pairing::PendingJoin{
          .admitter_device_id = offer["deviceId"],
          .admitter_signing_pub = must(crypto::b64::decode(offer["signingPub"].get<std::string>()),
                                       "signing key"),
          .nonce = must(crypto::b64::decode(offer["nonce"].get<std::string>()), "nonce"),
          .drive_id = *contracts::ids::DriveId::parse(offer["driveId"].get<std::string>()),
          .joiner_device_id = peer.device,
          .exchange_secret = base::SecretBytes::copy_of(peer.exchange.secret_bytes().span())};
    });
  }
  // The passphrase is the one the joiner chooses for itself; after a successful fetch it unlocks
  // the joiner's drive.
  Reply fetch(std::string_view passphrase = kJoinerPassphrase) {
    return joiner_->call("pairing_fetch_keys", {{"passphrase", passphrase}});
  }
  std::int64_t devices() { return query("SELECT count(*) FROM devices"); }
  std::int64_t joiner_envelopes() {
    return joiner_->with_slot([&](state::SessionSlot& slot) {
      return must(slot->catalogue.query_one("SELECT count(*) FROM key_envelopes",
                                            core::db::column<std::int64_t>(0)),
                  "envelopes");
    });
  }

  std::string provider_;
  std::string drive_id_;
  std::string admitter_;
  // Declared before joiner_, so the folder outlives the harness that has its drive open in it.
  TempDir joiner_data_;
  std::unique_ptr<CommandHarness> joiner_;
};

TEST_F(PairingCommands, JoinerEndsWithTheMasterKeyAndCanUnlock) {
  const Reply offer_reply = harness_.call("pairing_start");
  ASSERT_TRUE(offer_reply.ok()) << offer_reply.body;
  EXPECT_EQ(offer_reply.body["expiresAt"], testing::kStartTime + 300);
  // Five hyphens separate six parts of the phrase.
  EXPECT_EQ(std::ranges::count(offer_reply.body["phrase"].get<std::string>(), '-'), 5);
  const json offer = json::parse(offer_reply.body["qrPayload"].get<std::string>());
  EXPECT_EQ(offer["deviceId"], admitter_);

  const Joiner peer;
  const Reply admitted = complete(respond(peer, offer));
  ASSERT_TRUE(admitted.ok()) << admitted.body;
  EXPECT_EQ(admitted.body["id"], peer.device.to_string());
  EXPECT_EQ(admitted.body["displayName"], "Laptop");
  EXPECT_EQ(admitted.body["platform"], "linux");
  EXPECT_EQ(admitted.body["trustState"], "trusted");
  EXPECT_EQ(admitted.body["fingerprint"],
            pairing::fingerprint(peer.signing_pub(), peer.exchange_pub()));
  EXPECT_EQ(query("SELECT count(*) FROM sync_journal WHERE operation_type = 'device_added' AND "
                  "object_id = '" + peer.device.to_string() + "'"),
            1);
  EXPECT_TRUE(std::filesystem::exists(transport_file(peer)));
  // The challenge is spent: the same response cannot admit twice.
  EXPECT_EQ(complete(respond(peer, offer)).error(), "invalid_input pairing:no_challenge");

  remember(peer, offer);
  // Asserted before the fetch, so that the single envelope counted afterwards can only come from
  // it.
  ASSERT_EQ(joiner_envelopes(), 0);
  const Reply fetched = fetch();
  ASSERT_TRUE(fetched.ok()) << fetched.body;
  EXPECT_EQ(joiner_envelopes(), 1);
  // A successful fetch consumes the pending join, so a second one finds nothing to complete.
  EXPECT_EQ(fetch().error(), "invalid_input pairing:no_join");

  // The admitter's passphrase stays useless here: the one envelope was made under the joiner's
  // passphrase.
  EXPECT_EQ(joiner_->call("drive_unlock", {{"passphrase", testing::kDrivePassphrase}}).error(),
            "invalid_passphrase");
  const Reply unlocked = joiner_->call("drive_unlock", {{"passphrase", kJoinerPassphrase}});
  ASSERT_TRUE(unlocked.ok()) << unlocked.body;
  const Reply listed = joiner_->call("nodes_list");
  ASSERT_TRUE(listed.ok()) << listed.body;
  ASSERT_EQ(listed.body["entries"].size(), 1u);
  EXPECT_EQ(listed.body["entries"][0]["name"], "Photos");
}

// Anyone who saw the offer on the screen can sign a response to it. Such a response is only
// described: nothing is recorded, journalled or published until its user confirms the very
// fingerprint that the response carries, and the offer stays open for the real device.
TEST_F(PairingCommands, ForgedResponseIsPreviewedAndAdmitsNothingUntilConfirmed) {
  const json offer = start();
  const Joiner forger;
  const Joiner real;
  const std::string forged = respond(forger, offer, "Victim's phone");
  // Baselines, because SetUp has already filled both tables; the checks compare against these and
  // not against zero.
  const auto before_devices = devices();
  const auto before_journal = query("SELECT count(*) FROM sync_journal");
  const auto nothing_recorded = [&](const char* step) {
    EXPECT_EQ(devices(), before_devices) << step;
    EXPECT_EQ(query("SELECT count(*) FROM sync_journal"), before_journal) << step;
    EXPECT_FALSE(std::filesystem::exists(transport_file(forger))) << step;
  };

  const Reply preview = harness_.call("pairing_preview", {{"payload", forged}});
  ASSERT_TRUE(preview.ok()) << preview.body;
  EXPECT_EQ(preview.body["deviceId"], forger.device.to_string());
  EXPECT_EQ(preview.body["displayName"], "Victim's phone");
  EXPECT_EQ(preview.body["platform"], "linux");
  EXPECT_EQ(preview.body["fingerprint"],
            pairing::fingerprint(forger.signing_pub(), forger.exchange_pub()));
  EXPECT_EQ(preview.body["answersOffer"], true);
  EXPECT_FALSE(preview.body.contains("offerProblem"));
  nothing_recorded("previewed");

  // The user compares with the real device, whose fingerprint differs: refused.
  EXPECT_EQ(
      harness_
          .call("pairing_complete",
                {{"payload", forged},
                 {"fingerprint", pairing::fingerprint(real.signing_pub(), real.exchange_pub())}})
          .error(),
      "invalid_input pairing:fingerprint_mismatch");
  // Leaving the fingerprint out gives a different error from sending a wrong one, so the two cases
  // are checked separately.
  EXPECT_EQ(harness_.call("pairing_complete", {{"payload", forged}}).error(), "refused")
      << "no admission without a confirmed fingerprint";
  nothing_recorded("refused");

  // The real device's response, compared and confirmed, is admitted under the same offer.
  const Reply admitted = complete(respond(real, offer));
  ASSERT_TRUE(admitted.ok()) << admitted.body;
  // The response is built anew here, which is fine because the fingerprint depends on the two
  // public keys alone.
  EXPECT_EQ(admitted.body["fingerprint"], fingerprint_in(respond(real, offer)));
  EXPECT_TRUE(std::filesystem::exists(transport_file(real)));
  EXPECT_FALSE(std::filesystem::exists(transport_file(forger)));
  EXPECT_EQ(devices(), before_devices + 1);
}

// The preview names a response that does not answer the open offer instead of refusing it, and
// refuses what is never admitted: this device itself, a revoked device, a broken signature.
TEST_F(PairingCommands, PreviewSaysWhichOfferAResponseAnswers) {
  const Joiner peer;
  const json earlier = start();
  const auto preview = [&](const std::string& payload) {
    return harness_.call("pairing_preview", {{"payload", payload}});
  };
  const Reply unanswered = preview(respond(peer, earlier));
  ASSERT_TRUE(unanswered.ok()) << unanswered.body;
  EXPECT_EQ(unanswered.body["answersOffer"], true);
  // This second offer replaces the first, so the same peer's answer to the earlier nonce goes from
  // answering the offer to pairing:nonce_mismatch.
  const json offer = start();
  const Reply replaced = preview(respond(peer, earlier));
  ASSERT_TRUE(replaced.ok()) << replaced.body;
  EXPECT_EQ(replaced.body["answersOffer"], false);
  EXPECT_EQ(replaced.body["offerProblem"], "pairing:nonce_mismatch");
  EXPECT_EQ(replaced.body["deviceId"], peer.device.to_string());
  harness_.clock().advance(300);
  EXPECT_EQ(preview(respond(peer, offer)).body["offerProblem"], "pairing:expired");
  // Takes the clock back so that the offer is open again for the refusals below.
  harness_.clock().advance(-300);

  // This peer has fresh keys of its own and borrows just the admitter's device id, so the refusal
  // must come from the id.
  Joiner self;
  self.device = *contracts::ids::DeviceId::parse(admitter_);
  auto tampered = json::parse(respond(peer, offer));
  // Changed after signing, while the signature member stays as it was.
  tampered["displayName"] = "Mallory";
  EXPECT_EQ(preview(respond(self, offer)).error(), "invalid_input pairing:self");
  EXPECT_EQ(preview(tampered.dump()).error(), "invalid_input pairing:signature_invalid");
  EXPECT_EQ(devices(), 1);
}

// Refused responses leave no device, no journal entry and no transport; the challenge stays for
// a corrected response until it expires.
TEST_F(PairingCommands, AdmitterRefusesBadResponsesAndRecordsNothing) {
  const Joiner peer;
  // No offer is open yet, and that is reported even though the payload lacks every field.
  EXPECT_EQ(complete("{}").error(), "invalid_input pairing:no_challenge");
  const json earlier = start();
  const json offer = start();

  Joiner self;
  self.device = *contracts::ids::DeviceId::parse(admitter_);
  const Joiner revoked;
  // Revoking needs a known device, so its row is put in directly first. The baselines are taken
  // after the revocation, to keep this preparation out of the comparison.
  with_drive([&](state::Drive& drive) {
    ASSERT_TRUE(sync::store_rows::upsert_remote_device(drive.catalogue, drive.id, revoked.device,
                                                       revoked.signing_pub(),
                                                       revoked.exchange_pub(), std::nullopt, true,
                                                       1));
  });
  ASSERT_TRUE(harness_.call("devices_revoke", {{"id", revoked.device.to_string()}}).ok());
  const auto before_devices = devices();
  const auto before_journal = query("SELECT count(*) FROM sync_journal");

  auto tampered = json::parse(respond(peer, offer));
  tampered["displayName"] = "Mallory";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {respond(peer, earlier), "pairing:nonce_mismatch"},  // answers a replaced offer
      {tampered.dump(), "pairing:signature_invalid"},
      {std::string(8193, ' '), "pairing:payload_too_large"},
      {respond(self, offer), "pairing:self"},
      {respond(revoked, offer), "pairing:device_revoked"},
  };
  // All five share one offer. Had a refusal spent the challenge, the next case would report
  // pairing:no_challenge instead of its own code.
  for (const auto& [payload, code] : cases) {
    EXPECT_EQ(complete(payload).error(), "invalid_input " + code);
  }
  EXPECT_EQ(devices(), before_devices);
  EXPECT_EQ(query("SELECT count(*) FROM sync_journal"), before_journal);
  EXPECT_FALSE(std::filesystem::exists(transport_file(peer)));

  harness_.clock().advance(300);
  EXPECT_EQ(complete(respond(peer, offer)).error(), "invalid_input pairing:expired");
  EXPECT_EQ(devices(), before_devices);
  // The offer lasts 300 from its start: at +300 it is expired, at +299 it is still accepted. That
  // the second attempt succeeds also shows that an expired refusal does not discard the challenge.
  harness_.clock().advance(-1);
  EXPECT_TRUE(complete(respond(peer, offer)).ok());
  EXPECT_EQ(devices(), before_devices + 1);
}

// A store that cannot take the transport costs the joiner its keys, not its admission; nothing
// logged on either side carries the pasted payload or the passphrase.
TEST_F(PairingCommands, PublishFailureOnlyWarns) {
  testing::LogCapture log;
  const Joiner peer;
  const json offer = start();
  std::filesystem::remove_all(store_root());
  // A regular file now stands where the folder was, so nothing can be created beneath it. The
  // folder must go first, since a directory cannot be opened for writing.
  std::ofstream(store_root()) << "not a folder";
  const std::string payload = respond(peer, offer);
  const Reply admitted = complete(payload);
  ASSERT_TRUE(admitted.ok()) << admitted.body;
  EXPECT_EQ(query("SELECT count(*) FROM devices WHERE id = '" + peer.device.to_string() + "'"),
            1);
  remember(peer, offer);
  EXPECT_FALSE(fetch().ok());

  const auto lines = log.lines();
  EXPECT_EQ(std::ranges::count_if(lines,
                                  [](const std::string& line) {
                                    return line.starts_with(
                                        "warning pairing key-transport publish failed; device "
                                        "admitted without keys");
                                  }),
            1);
  // The signature stands for the whole payload in the log search, being a long value that ordinary
  // log text would not contain.
  const std::string signature = json::parse(payload)["signature"];
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(signature), std::string::npos) << line;
    EXPECT_EQ(line.find(kJoinerPassphrase), std::string::npos) << line;
  }
}

// Every refusal on the joining device leaves its catalogue without a key envelope.
TEST_F(PairingCommands, JoinerRefusesWithoutInstalling) {
  const Joiner peer;
  EXPECT_EQ(fetch().error(), "invalid_input pairing:no_join");
  const json offer = start();
  remember(peer, offer);
  // The passphrase is checked before the store is read: no transport exists yet, but the length is
  // what gets reported. The pending join survives this refusal, as the next fetch shows.
  EXPECT_EQ(fetch("short").error(), "invalid_input passphrase:too_short");
  EXPECT_EQ(fetch().error(), "invalid_input pairing:transport_missing");  // not admitted yet

  ASSERT_TRUE(complete(respond(peer, offer)).ok());
  const auto file = transport_file(peer);
  std::string original;
  {
    std::ifstream in(file, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
  }
  const auto write = [&](const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  };
  auto moved = json::parse(original);
  // The expiry is moved without signing again, which shows that the signature covers it.
  moved["expiresAt"] = moved["expiresAt"].get<std::int64_t>() + 3600;

  // The order matters, because each step starts from what the previous one left: the third
  // restores the original text before moving the joiner's clock, and the fourth takes the clock
  // back before it empties the provider map.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { write(moved.dump()); }, "invalid_input pairing:transport_signature_invalid"},
      {[&] { write(original + "x"); }, "invalid_input pairing:transport_malformed"},
      {[&] { write(original); joiner_->clock().advance(300); },
       "invalid_input pairing:transport_expired"},
      {[&] {
         joiner_->clock().advance(-300);
         joiner_->app().with_providers([](state::ProviderMap& loaded) { loaded.clear(); });
       },
       "invalid_input pairing:no_provider"},
  };
  for (const auto& [arrange, code] : cases) {
    arrange();
    // Set again in every round, so that the outcome does not depend on whether the previous
    // refusal kept the pending join.
    remember(peer, offer);
    EXPECT_EQ(fetch().error(), code);
  }
  // The provider map is still empty here, so getting pairing:drive_mismatch shows that the drive
  // is compared before a provider is looked for.
  auto other_drive = offer;
  other_drive["driveId"] = contracts::ids::DriveId::generate().to_string();
  remember(peer, other_drive);
  EXPECT_EQ(fetch().error(), "invalid_input pairing:drive_mismatch");
  // Counted before the slot is reset, because joiner_envelopes() reads through the open drive.
  EXPECT_EQ(joiner_envelopes(), 0);
  joiner_->with_slot([](state::SessionSlot& slot) { slot.reset(); });
  remember(peer, offer);
  EXPECT_EQ(fetch().error(), "invalid_input pairing:drive_not_present");
}

}  // namespace
}  // namespace tamblorix::app::commands
