// The device and sync status commands through the dispatcher.

#include <gtest/gtest.h>

#include <regex>

#include "open_drive_fixture.hpp"
#include "tamblorix/app/pairing.hpp"
#include "tamblorix/core/keys.hpp"
#include "tamblorix/provider_api/byte_stream.hpp"
#include "tamblorix/sync/store_rows.hpp"

namespace tamblorix::app::commands {
namespace {

using contracts::ids::DeviceId;
using nlohmann::json;
using testing::OpenDrive;
using testing::Reply;

// Freezes the fingerprint label: the value was computed apart from this code, with b3sum over
// the label's bytes, 32 bytes of 0x01 and 32 bytes of 0x02.
TEST(DeviceFingerprint, GoldenVector) {
  // Ten bytes of digest are shown as five groups of four hex digits. Swapping the two keys must
  // give another label, so callers have to pass the signing key first.
  const base::Bytes signing(32, 0x01);
  const base::Bytes exchange(32, 0x02);
  EXPECT_EQ(pairing::fingerprint(signing, exchange), "C56A 405C ED8E 5B3C B21A");
  EXPECT_NE(pairing::fingerprint(exchange, signing), pairing::fingerprint(signing, exchange));
}

// An open drive that knows two devices: its own and other_, which is written straight into the
// catalogue instead of going through pairing.
class DeviceCommands : public OpenDrive {
 protected:
  // The base SetUp runs first, so that with_drive has a drive to insert into. An ASSERT inside the
  // lambda leaves only the lambda, but the fatal failure it records makes GoogleTest skip the test
  // body.
  void SetUp() override {
    OpenDrive::SetUp();
    with_drive([&](state::Drive& drive) {
      // The key bytes 7 and 9 are repeated in the list test, which computes the expected
      // fingerprint from them.
      ASSERT_TRUE(sync::store_rows::upsert_remote_device(drive.catalogue, drive.id, other_,
                                                         base::Bytes(32, 7), base::Bytes(32, 9),
                                                         std::nullopt, true, 50));
    });
  }

  // Reads the stored row instead of asking devices_list, so a test sees what was really saved.
  std::string trust_of(const DeviceId& id) {
    return with_drive([&](state::Drive& drive) {
      const auto row = must(sync::store_rows::device_by_id(drive.catalogue, id), "device");
      return std::string(contracts::enums::as_str(row->trust_state));
    });
  }
  std::int64_t count(const std::string& sql) { return query<std::int64_t>(sql); }
  // The listed device of that id, or the own one for an empty id.
  json listed(const std::string& id = "") {
    const Reply reply = harness_.call("devices_list");
    EXPECT_TRUE(reply.ok()) << reply.body;
    for (const auto& device : reply.body) {
      if (id.empty() ? device["isSelf"].get<bool>() : device["id"] == id) return device;
    }
    // A null value tells the caller that no listed device matched.
    return json();
  }

  DeviceId other_ = DeviceId::generate();
};

TEST_F(DeviceCommands, ListShowsEveryDeviceWithItsFingerprint) {
  // The drive's own device plus the one SetUp inserted.
  ASSERT_EQ(harness_.call("devices_list").body.size(), 2u);
  const json self = listed();
  EXPECT_EQ(self["trustState"], "trusted");
  // regex_match covers the whole string, so extra groups, lower case or a trailing space would
  // fail.
  EXPECT_TRUE(std::regex_match(self["fingerprint"].get<std::string>(),
                               std::regex("([0-9A-F]{4} ){4}[0-9A-F]{4}")));
  const json other = listed(other_.to_string());
  EXPECT_FALSE(other["isSelf"]);
  EXPECT_EQ(other["displayName"], "Unnamed device");
  EXPECT_EQ(other["trustState"], "trusted");
  EXPECT_EQ(other["fingerprint"], pairing::fingerprint(base::Bytes(32, 7), base::Bytes(32, 9)));
}

// The revocation is stored whole, journalled for the other devices, and the revoked device's
// pairing transport is taken off the primary provider.
TEST_F(DeviceCommands, RevokeStoresTrustAndRecordTogetherAndDropsThePairingTransport) {
  const std::string provider = add_local_id("Local");
  // The provider is taken out of the map so the test can place and look up objects directly,
  // without a command in between.
  auto loaded = harness_.app().with_providers(
      [&](state::ProviderMap& providers) { return providers.at(provider); });
  // The object key is derived from the device id, so revoking must arrive at this same key to find
  // the object.
  const std::string transport = core::keys::pairing(other_.to_string());
  ASSERT_TRUE(testing::run(
      loaded->put_object(transport, provider_api::stream_from_bytes(base::Bytes(16, 1)), 16, {})));

  // A failing revocation record leaves the trust state as it was.
  execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON drive_settings "
      "WHEN NEW.key LIKE 'revoked_device:%' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The trigger aborts the insert of the revocation record, and the command reports a database
  // error. The next two checks show that neither the trust change nor a journal entry survived, so
  // all three writes stand or fall together.
  EXPECT_EQ(harness_.call("devices_revoke", {{"id", other_.to_string()}}).error(),
            "internal sync:db");
  EXPECT_EQ(trust_of(other_), "trusted");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal WHERE operation_type = 'device_revoked'"), 0);
  execute("DROP TRIGGER refuse;");

  harness_.clock().advance(30);
  const Reply revoked = harness_.call("devices_revoke", {{"id", other_.to_string()}});
  ASSERT_TRUE(revoked.ok()) << revoked.body;
  EXPECT_EQ(revoked.body, json(nullptr));
  EXPECT_EQ(trust_of(other_), "revoked");
  // Exactly one record, keyed by the device id, and one journal entry: the refused attempt above
  // left nothing behind to add to these counts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM drive_settings WHERE key = 'revoked_device:" +
                  other_.to_string() + "'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal WHERE operation_type = 'device_revoked'"), 1);
  // Looking up the object's head fails once it is gone, which proves the command deleted it from
  // the provider.
  EXPECT_FALSE(testing::run(loaded->head_object(transport)));
  EXPECT_EQ(listed(other_.to_string())["trustState"], "revoked");

  // Again, with no transport left: no warning, still fine.
  testing::LogCapture log;
  // The capture begins after the first revocation, so its lines come from this repeat alone.
  ASSERT_TRUE(harness_.call("devices_revoke", {{"id", other_.to_string()}}).ok());
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("pairing transport"), std::string::npos);
}

// Three ways to be refused: text that is no id, a well-formed id that no device has, and the
// drive's own device.
TEST_F(DeviceCommands, RevokeRefusesBadUnknownAndOwnIds) {
  const std::string self = listed()["id"];
  const struct {
    std::string id;
    std::string expected;
  } cases[] = {
      {"abc", "invalid_input device_id:invalid"},
      {DeviceId::generate().to_string(), "invalid_input device:not_found"},
      {self, "invalid_input device:cannot_revoke_self"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(harness_.call("devices_revoke", {{"id", c.id}}).error(), c.expected) << c.id;
  }
  // Counted after all three refusals, so a partial write by one of them would show up here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM devices WHERE trust_state = 'revoked'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_journal WHERE operation_type = 'device_revoked'"), 0);
  ASSERT_TRUE(harness_.call("drive_lock").ok());
  // With the drive locked a malformed id is still reported as such, so the id is parsed before the
  // session is asked for. The list has nothing to parse and reports the lock.
  EXPECT_EQ(harness_.call("devices_revoke", {{"id", "abc"}}).error(),
            "invalid_input device_id:invalid");
  EXPECT_EQ(harness_.call("devices_list").error(), "drive_locked");
}

TEST_F(DeviceCommands, SyncStatusFollowsSettingsAndProvidersWithoutCountingAsActivity) {
  // Taken before the clock moves by 60: if the status call counted as activity, the later
  // comparison would see a newer time.
  const std::int64_t before = harness_.app().last_activity();
  harness_.clock().advance(60);
  const auto state = [&] {
    const Reply status = harness_.call("sync_status");
    EXPECT_TRUE(status.ok()) << status.body;
    return status.body["state"].get<std::string>();
  };
  EXPECT_EQ(state(), "disabled");
  EXPECT_EQ(harness_.app().last_activity(), before);
  // The state moves in two steps: turning sync on without a provider gives offline, and adding a
  // provider then gives idle.
  ASSERT_TRUE(harness_.call("settings_set", {{"syncEnabled", true}}).ok());
  EXPECT_EQ(state(), "offline");
  add_local_id("Local");
  EXPECT_EQ(state(), "idle");
  // No sync has completed, and the field is left out altogether instead of being sent as null.
  EXPECT_FALSE(harness_.call("sync_status").body.contains("lastSyncAt"));
}

}  // namespace
}  // namespace tamblorix::app::commands
